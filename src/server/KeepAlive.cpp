// The keep-alive of a connection: while a handler does long work that sends
// nothing, a second thread pings the device so it does not give the silent
// connection up. Only one thread sends at a time: the poll thread sends
// again only after StopLongTerm has joined the ping thread.

#include "server/CServerConnection.h"

#include "foundation/CVRLog.h"
#include "protocol/CXMLCreator.h"

bool CServerConnection::StartLongTerm() {
    // A second start would leave the first thread unjoined and pinging
    // beside the second.
    if (m_keepAliveThread != 0) {
        return true;
    }
    // The first ping goes out here, before the thread exists, so even work
    // that ends at once has told the device it is alive; the thread sends
    // the later ones.
    (void)SendPingCommand();
    m_keepAliveThread = OrvessaCreateWorkerThread(&CServerConnection::LongTermThreadFunc, this, 0);
    if (m_keepAliveThread == 0) {
        CVRLog::LogData(GetConnectionInfo() +
                        " LongTerm thread could not be started; the work goes on without pings");
        return false;
    }
    CVRLog::LogData(GetConnectionInfo() + " LongTerm thread is initiated successfully.");
    return true;
}

void CServerConnection::StopLongTerm() {
    SetLongTermFinished(true);
    if (m_keepAliveThread != 0) {
        (void)OrvessaJoinWorkerThread(m_keepAliveThread, nullptr);
    }
    // The event stays signalled, so the next keep-alive of this connection
    // sends its second ping right after its first.
    SetLongTermFinished(false);
    m_keepAliveThread = 0;
}

void CServerConnection::SetLongTermFinished(bool flag) {
    {
        utils::CAutoLock lock(m_keepAliveSection);
        m_longTermFinished = flag;
    }
    OrvessaSetEvent(m_keepAliveEvent);
}

uint32_t CServerConnection::LongTermThreadFunc(void* connection) {
    auto* self = static_cast<CServerConnection*>(connection);
    auto finished = [self] {
        utils::CAutoLock lock(self->m_keepAliveSection);
        return self->m_longTermFinished;
    };
    for (;;) {
        (void)OrvessaWaitForSingleObject(self->m_keepAliveEvent,
                                         self->m_keepAliveIntervalMs.load());
        if (finished()) {
            break;
        }
        // A ping that cannot go out is not acted on here: the poll thread
        // notices the broken connection on its next send or receive.
        (void)self->SendPingCommand();
    }
    CVRLog::LogData(self->GetConnectionInfo() + " LongTerm thread is finished");
    return 0;
}

bool CServerConnection::SendPingCommand() {
    // A creator of its own: the connection's one belongs to the poll thread.
    CXMLCreator creator(GetConnectionInfo());
    return SendFramed(creator.PrepareRequestBuffer(StandardResponseOnly(), ePing, m_lastRequestId));
}
