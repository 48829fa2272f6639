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
    if (m_keepAlive.IsRunning()) {
        return true;
    }
    // The first ping goes out here, before the thread exists, so even work
    // that ends at once has told the device it is alive; the thread sends
    // the later ones.
    (void)SendPingCommand();
    // After an earlier keep-alive of this connection the thread sends its
    // first ping right away, then one per interval.
    m_pingAtOnce = m_keepAliveStopped;
    if (m_keepAlive.Start(&CServerConnection::LongTermThreadFunc, this) !=
        CWorkerThread::StartResult::eStarted) {
        CVRLog::LogData(GetConnectionInfo() +
                        " LongTerm thread could not be started; the work goes on without pings");
        return false;
    }
    m_keepAliveStopped = false;
    CVRLog::LogData(GetConnectionInfo() + " LongTerm thread is initiated successfully.");
    return true;
}

void CServerConnection::StopLongTerm() {
    // Wakes the thread from its wait and joins it.
    m_keepAlive.Stop();
    m_keepAliveStopped = true;
}

uint32_t CServerConnection::LongTermThreadFunc(void* connection) {
    auto* self = static_cast<CServerConnection*>(connection);
    bool wait = !self->m_pingAtOnce;
    for (;;) {
        const bool stop = wait ? self->m_keepAlive.WaitForStop(self->m_keepAliveIntervalMs.load())
                               : self->m_keepAlive.StopRequested();
        if (stop) {
            break;
        }
        wait = true;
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
