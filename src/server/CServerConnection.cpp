// Construction, handshake, authorisation and the dispatch of commands by
// connection state and type; the destructor's bookkeeping in the core.

#include "server/CServerConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string_view>

#include "foundation/CVRLog.h"
#include "foundation/ResultCodes.h"
#include "protocol/CRequestParserServer.h"
#include "protocol/CXMLParser.h"
#include "protocol/FrameHeader.h"
#include "protocol/LogMasking.h"
#include "server/CServerCore.h"
#include "server/EventDispatcher.h"
#include "store/CFileSurveyor.h"
#include "store/CMediaSyncFacade.h"
#include "store/MessageRecords.h"
#include "store/SyncDefaults.h"

namespace {

const char* TypeSuffix(ConnType type) {
    switch (type) {
        case eConnBrowse:
            return "-BR";
        case eConnSync:
            return "-SY";
        case eConnGui:
            return "-GU";
        case eConnPending:
            return "-PE";
    }
    return "";
}

ConnectionTimeouts TimeoutsWithAuthorisationWait(uint32_t authorisationWaitMs) {
    ConnectionTimeouts timeouts;
    timeouts.admissionMilliseconds = authorisationWaitMs;
    return timeouts;
}

}  // namespace

CServerConnection::CServerConnection(CIncomingConnectionPool* pool, const ConnType& type,
                                     uint32_t authorisationWaitMs)
    : CIncomingConnection(pool, TimeoutsWithAuthorisationWait(authorisationWaitMs)),
      m_type(type),
      m_device(wstrUnknownDevice, strUnknownMac) {
    // Auto-reset, not signalled: StopLongTerm's signal wakes exactly one wait.
    m_keepAliveEvent = OrvessaCreateEvent(nullptr, 0, 0, nullptr);
    AppendToName(TypeSuffix(m_type));
    // The authorisation body carries the PIN; the receive buffer logs every
    // body it assembles, so it must mask it first.
    GetReceiveBuffer().SetBodyLogFilter(&BodyForLog);
    GetReceiveBuffer().SetBodyGate(
        [this](int command, long long length) { return ReserveBodyMemory(command, length); });
    m_responseCreator = std::make_unique<CResponseCreatorServer>(
        CIncomingConnection::GetConnectionInfo());
}

CServerConnection::~CServerConnection() {
    // A handler that left its keep-alive running must not leave a thread
    // sending on a socket that is about to be freed.
    if (m_keepAliveThread != 0) {
        StopLongTerm();
    }
    if (m_type == eConnPending && m_taskTotal > 0) {
        // Ended in the middle of a task: what has not arrived has failed,
        // and the user must not take silence for success.
        AbandonPendingTask(result::kConnectionError);
    }
    if (m_registered) {
        CServerCore* core = CServerCore::Instance();
        switch (m_type) {
            case eConnBrowse:
                core->RemoveDeviceFromBrowseList(m_device);
                break;
            case eConnPending:
                core->RemoveDeviceFromPendingList(m_device);
                break;
            case eConnSync:
                core->RemoveDeviceFromSyncList(m_device);
                if (m_filesReceived != 0) {
                    EventDispatcher::Instance()->SendFilesWasUpdated(
                        m_device.name, m_filesReceived,
                        CFileSurveyor::Instance()->GetMainFolderPathWStr());
                }
                break;
            case eConnGui:
                break;
        }
    }
    if (m_keepAliveEvent != nullptr) {
        OrvessaCloseEvent(m_keepAliveEvent);
    }
}

bool CServerConnection::IsServerConnectionPacket(char* bytes, int count, ConnType& type) {
    if (bytes == nullptr || count <= static_cast<int>(kFrameHeaderSize)) {
        return false;
    }
    const std::vector<char> body(bytes + kFrameHeaderSize, bytes + count);
    HandShakeRequest request;
    CXMLParser parser(body, request);
    if (parser.HasError()) {
        CVRLog::LogData("IsServerConnectionPacket. Failed to parse incoming data");
        return false;
    }
    type = static_cast<ConnType>(request.syncThread);
    return request.marker == kApplicationMarker;
}

uint32_t CServerConnection::GetSocketTimeoutMilliseconds() const {
    return static_cast<uint32_t>(m_socketTimeoutSeconds * 1000);
}

eServerState CServerConnection::GetServerState() const {
    return CServerCore::Instance()->GetServerState();
}

std::vector<char> CServerConnection::GetRequestBody() {
    const std::string_view body = GetReceiveBuffer().GetBody();
    return std::vector<char>(body.begin(), body.end());
}

std::string CServerConnection::GetPeerAddress() const {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(GetSocket(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::string();
    }
    char text[INET6_ADDRSTRLEN] = {};
    const void* where = nullptr;
    if (address.ss_family == AF_INET) {
        where = &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr;
    } else if (address.ss_family == AF_INET6) {
        where = &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr;
    } else {
        return std::string();
    }
    if (::inet_ntop(address.ss_family, where, text, sizeof(text)) == nullptr) {
        return std::string();
    }
    return text;
}

bool CServerConnection::HandleRequest() {
    const bool keep = HandleByState();
    // Answered: the body's share of the large-body memory is free again.
    m_bodyMemory.Release();
    return keep;
}

bool CServerConnection::HandleByState() {
    m_lastRequestId = GetReceiveBuffer().GetRequestId();
    const int command = GetReceiveBuffer().GetCommandId();
    switch (m_state) {
        case eAwaitHandshake:
            return command == eHandShakeRequest ? ProceedHandshake() : false;
        case eAwaitAuthorization:
            return command == eAuthorise ? ProceedAuthorization() : false;
        case eAuthorized:
            return DispatchAuthorized(command);
        default:
            return true;
    }
}

bool CServerConnection::DispatchAuthorized(int command) {
    if (command == ePing) {
        HandlePing();
        return true;
    }
    switch (m_type) {
        case eConnBrowse:
        case eConnSync:
            switch (command) {
                case eGetDevices:
                    return SendDevices();
                case eGetMediaFileList:
                    return SendFileList();
                case eGetMediaFile:
                    return SendMediaFile();
                case eGetBalancedFile:
                    return SendBalancedFile();
                case eiSCSIGetHTTPOptions:
                    (void)SendHTTPOptions();
                    return true;
                case eiSCSISetHTTPOptions:
                    (void)RecvHTTPOptions();
                    return false;
                case eiSCSICheckCert:
                    (void)HandleCheckCert();
                    return false;
                case eiSCSIGenerateCertRequest:
                    (void)HandleGenerateCert();
                    return false;
                case eCheckMediaFilesList:
                    return CheckMediaFileList();
                case eRecvMediaFile:
                    return ReceiveMediaFile();
                case eSyncIsCompleted:
                    return HandleSyncIsCompleted();
                case eCountNewFiles:
                    return SendNewFilesQuantity();
                case eBalanceFilesList:
                    return BalanceFileList();
                case eEndFileRecv:
                    return EndFileReceive();
                case eSetSaves:
                    return SetSaves();
                case eGetSaves:
                    return GetSaves();
                default:
                    return true;
            }
        case eConnGui:
            switch (command) {
                case eGetDevices:
                    return SendDevices();
                case eGetPreferences:
                    return SendPreferences();
                case eSetPreferences:
                    return SavePreferences();
                case eStartStop:
                    return StartStopServer();
                default:
                    return true;
            }
        case eConnPending:
            switch (command) {
                case eStandardResponse:
                    return ProcessPendingResponse();
                case ePendingIntentResponse:
                    return SendPendingFiles();
                default:
                    return true;
            }
    }
    return true;
}

bool CServerConnection::Admitted() {
    switch (MarkAdmitted()) {
        case AdmissionResult::eAdmitted:
            return true;
        case AdmissionResult::eDisplaced:
            // The pool gave this connection's place to a newer one while the
            // peer was being checked (the pool logged why).
            CVRLog::LogData(GetConnectionInfo() + " Authorised after the connection was " +
                            "displaced; closed");
            return false;
        case AdmissionResult::ePoolFull:
            CVRLog::LogData(GetConnectionInfo() + " Authorised, but every place of an " +
                            "authorised connection is taken: No free application connections");
            return false;
    }
    return false;
}

void CServerConnection::HandlePing() {
    CVRLog::LogData(GetConnectionInfo() + " Ping Response");
}

bool CServerConnection::ProceedHandshake() {
    const std::string name = GetConnectionInfo();
    HandShakeRequest request;
    CXMLParser parser(GetRequestBody(), request);
    if (parser.HasError()) {
        CVRLog::LogData(name + " ProceedHandshake. Failed to parse incoming data");
        return false;
    }
    if (request.marker != kApplicationMarker) {
        CVRLog::LogData(name + " Invalid application marker. No connection established.");
        return false;
    }

    CServerCore* core = CServerCore::Instance();
    core->CheckStorageFolder();
    const eServerState state = core->GetServerState();
    if (state == eServerStopped && m_type != eConnGui) {
        (void)SendCodeOnly(result::kServerStopped);
        CVRLog::LogData(name + " Server is stopped. Connection is not allowed");
        return false;
    }
    if (state == eServerStorageLost && m_type != eConnGui) {
        (void)SendCodeOnly(result::kStorageNotFound);
        CVRLog::LogData(name + " Storage folder is not found.");
        return false;
    }

    m_state = m_type == eConnGui ? eAuthorized : eAwaitAuthorization;
    if (m_state == eAuthorized) {
        if (!Admitted()) {
            return false;
        }
        CVRLog::SetThreadFloodClass(nullptr);  // a trusted peer's lines are all kept
    }
    HandShakeResponse response;
    response.versionMajor = kProtocolVersionMajor;
    response.versionMinor = kProtocolVersionMinor;
    response.serverId = core->GetServerID();
    return SendBuffer(response, result::kOk);
}

bool CServerConnection::ProceedAuthorization() {
    const std::string name = GetConnectionInfo();
    CVRLog::LogData(name + " Authorization request received");

    AuthRequestInfo auth;
    CRequestParserServer parser(GetRequestBody(), m_device, auth);
    if (parser.HasError()) {
        CVRLog::LogData(name + " ProceedAuthorization(). Failed to parse incoming data");
        return false;
    }

    CServerCore* core = CServerCore::Instance();
    if (core->GetServerState() == eServerBusy) {
        // The device may try again once the storage work is over, on this
        // connection: it gets its whole authorisation time again.
        RestartAdmissionDeadline();
        return SendCodeOnly(result::kServerBusy);
    }

    // The PIN guard compares no PIN from an address that has guessed too
    // often, nor any while pairing is paused; a known device is admitted by
    // the registry without a PIN, so both only hold back new devices.
    const std::string peer = GetPeerAddress();
    const CServerCore::PinCheck pin = core->CheckPINCodeFrom(auth.pin, peer);
    AuthorizationResponse response;
    int code = CMediaSyncFacade::Instance()->AuthoriseDevice(
        m_device, response, pin == CServerCore::PinCheck::eMatch);
    if (code == result::kBadPin) {
        switch (pin) {
            case CServerCore::PinCheck::eWrong:
                core->RecordPinFailure(peer);
                break;
            case CServerCore::PinCheck::eAddressLockedOut:
                CVRLog::LogData(name + " Authorization refused: too many wrong PINs from " + peer);
                break;
            case CServerCore::PinCheck::ePairingPaused:
                CVRLog::LogData(name + " Authorization refused: pairing of new devices is paused "
                                       "after too many wrong PINs");
                break;
            case CServerCore::PinCheck::eMatch:
                break;
        }
    }

    if (code == result::kOk && !Admitted()) {
        return false;  // the device connects again
    }
    if (code == result::kOk) {
        m_state = eAuthorized;
        CVRLog::SetThreadFloodClass(nullptr);  // a trusted peer's lines are all kept
        switch (m_type) {
            case eConnBrowse:
                code = core->AddDeviceToBrowseList(m_device);
                break;
            case eConnPending:
                code = core->AddDeviceToPendingList(m_device);
                break;
            case eConnSync:
                code = core->AddDeviceToSyncList(m_device);
                break;
            case eConnGui:
                break;
        }
        m_registered = code == result::kOk;
    }
    if (code == result::kOk) {
        // An authorised device may send the largest lists the catalogue has.
        GetReceiveBuffer().SetMaxBodyLength(kMaxBodyAuthorised);
    }

    const bool sent = SendBuffer(response, code);
    if (code != result::kOk || !sent) {
        return false;
    }
    if (m_type == eConnPending) {
        return CheckPendingFilesQueue();
    }
    return true;
}
