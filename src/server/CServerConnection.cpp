// Construction, handshake, authorisation and the dispatch of commands by
// connection state and type; the destructor's bookkeeping in the core.

#include "server/CServerConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <iterator>
#include <string_view>

#include "foundation/CVRLog.h"
#include "foundation/ResultCodes.h"
#include "protocol/CRequestParserServer.h"
#include "protocol/CXMLParser.h"
#include "protocol/FrameHeader.h"
#include "protocol/LogMasking.h"
#include "server/CServerCore.h"
#include "server/EventDispatcher.h"
#include "server/detail/PendingPushDialogue.h"
#include "store/CFileSurveyor.h"
#include "store/CMediaSyncFacade.h"
#include "store/MessageRecords.h"
#include "store/SyncDefaults.h"

namespace {

// The texts beside a refused PIN's code (1009) where the plain "Bad PIN
// code" would send the user the wrong way.
const char* const kLockedOutText =
    "Too many wrong PINs from this address: new devices from it are refused for a minute. "
    "Please wait a minute, then enter the newest PIN the server shows";
const char* const kPairingPausedText =
    "Too many wrong PINs: pairing of new devices is paused for a minute and the PIN was "
    "replaced. Please wait a minute, then enter the newest PIN the server shows";
const char* const kUnlinkedText =
    "This device was unlinked from the server. Please pair it again with the newest PIN the "
    "server shows";

// What follows a command's handler.
enum class After {
    eHandlerSays,  // the handler's result: false ends the connection
    eStay,         // the connection stays, whatever the handler gave
    eClose,        // the connection ends after the handler, whatever it gave
};

// One command an authorised connection of a kind accepts.
struct Route {
    int command;
    bool (CServerConnection::*handler)();
    After after;
};

using C = CServerConnection;

// clang-format off
// Browse and sync connections share one table: what differs between them is
// decided inside the handlers and at authorisation.
const Route kDeviceRoutes[] = {
    {eGetDevices,               &C::SendDevices,           After::eHandlerSays},
    {eGetMediaFileList,         &C::SendFileList,          After::eHandlerSays},
    {eGetMediaFile,             &C::SendMediaFile,         After::eHandlerSays},
    {eGetBalancedFile,          &C::SendBalancedFile,      After::eHandlerSays},
    {eiSCSIGetHTTPOptions,      &C::SendHTTPOptions,       After::eStay},
    {eiSCSISetHTTPOptions,      &C::RecvHTTPOptions,       After::eClose},
    {eiSCSICheckCert,           &C::HandleCheckCert,       After::eClose},
    {eiSCSIGenerateCertRequest, &C::HandleGenerateCert,    After::eClose},
    {eCheckMediaFilesList,      &C::CheckMediaFileList,    After::eHandlerSays},
    {eRecvMediaFile,            &C::ReceiveMediaFile,      After::eHandlerSays},
    {eSyncIsCompleted,          &C::HandleSyncIsCompleted, After::eHandlerSays},
    {eCountNewFiles,            &C::SendNewFilesQuantity,  After::eHandlerSays},
    {eBalanceFilesList,         &C::BalanceFileList,       After::eHandlerSays},
    {eEndFileRecv,              &C::EndFileReceive,        After::eHandlerSays},
    {eSetSaves,                 &C::SetSaves,              After::eHandlerSays},
    {eGetSaves,                 &C::GetSaves,              After::eHandlerSays},
};

const Route kAdministrationRoutes[] = {
    {eGetDevices,               &C::SendDevices,           After::eHandlerSays},
    {eGetPreferences,           &C::SendPreferences,       After::eHandlerSays},
    {eSetPreferences,           &C::SavePreferences,       After::eHandlerSays},
    {eStartStop,                &C::StartStopServer,       After::eHandlerSays},
};

// The server leads this dialogue; the device only answers.
const Route kPendingRoutes[] = {
    {eStandardResponse,         &C::ProcessPendingResponse, After::eHandlerSays},
    {ePendingIntentResponse,    &C::SendPendingFiles,       After::eHandlerSays},
};
// clang-format on

// What a connection's type decides, in one place.
struct ConnectionKind {
    ConnType type;
    // Appended to the connection's name, so every log line shows the kind.
    const char* nameSuffix;
    // Administration clients are authorised by their handshake, and are
    // let in while media sync is stopped or the storage folder lost.
    bool authorisedByHandshake;
    // The core's list the authorised device joins, and leaves when the
    // connection ends; none for administration clients.
    int (CServerCore::*joinList)(const CSyncDevice&);
    void (CServerCore::*leaveList)(const CSyncDevice&);
    // Whether the user hears, as the connection ends, of files it received.
    bool reportsReceivedFiles;
    // What the server does once the device is authorised; null: it waits
    // for the device's commands.
    bool (CServerConnection::*afterAuthorisation)();
    const Route* routes;
    size_t routeCount;
};

const ConnectionKind kKinds[] = {
    {eConnBrowse, "-BR", false, &CServerCore::AddDeviceToBrowseList,
     &CServerCore::RemoveDeviceFromBrowseList, false, nullptr, kDeviceRoutes,
     std::size(kDeviceRoutes)},
    {eConnSync, "-SY", false, &CServerCore::AddDeviceToSyncList,
     &CServerCore::RemoveDeviceFromSyncList, true, nullptr, kDeviceRoutes,
     std::size(kDeviceRoutes)},
    {eConnGui, "-GU", true, nullptr, nullptr, false, nullptr, kAdministrationRoutes,
     std::size(kAdministrationRoutes)},
    {eConnPending, "-PE", false, &CServerCore::AddDeviceToPendingList,
     &CServerCore::RemoveDeviceFromPendingList, false, &CServerConnection::CheckPendingFilesQueue,
     kPendingRoutes, std::size(kPendingRoutes)},
};

// A type the handshake carried that no kind has: no suffix, no list, no
// command accepted (the listener refuses such connections before this).
const ConnectionKind kUnknownKind = {
    static_cast<ConnType>(-1), "", false, nullptr, nullptr, false, nullptr, nullptr, 0};

const ConnectionKind& KindOf(ConnType type) {
    for (const ConnectionKind& kind : kKinds) {
        if (kind.type == type) {
            return kind;
        }
    }
    return kUnknownKind;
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
    AppendToName(KindOf(m_type).nameSuffix);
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
    if (m_keepAlive.IsRunning()) {
        StopLongTerm();
    }
    if (m_pendingPush) {
        m_pendingPush->ConnectionEnds();
    }
    const ConnectionKind& kind = KindOf(m_type);
    if (m_registered && kind.leaveList != nullptr) {
        (CServerCore::Instance()->*kind.leaveList)(m_device);
    }
    if (m_registered && kind.reportsReceivedFiles && m_filesReceived != 0) {
        EventDispatcher::Instance()->SendFilesWasUpdated(
            m_device.name, m_filesReceived, CFileSurveyor::Instance()->GetMainFolderPathWStr());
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

CPendingPushDialogue& CServerConnection::PendingPush() {
    if (!m_pendingPush) {
        m_pendingPush = std::make_unique<CPendingPushDialogue>(
            CIncomingConnection::GetConnectionInfo(), m_device,
            [this](CPendingFileIntentRequest& request, const PendingPath& file) {
                return FillPendingFileIntentRequest(request, file);
            });
    }
    return *m_pendingPush;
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
    // Every kind keeps the connection alive with pings.
    if (command == ePing) {
        HandlePing();
        return true;
    }
    const ConnectionKind& kind = KindOf(m_type);
    for (size_t i = 0; i < kind.routeCount; ++i) {
        const Route& route = kind.routes[i];
        if (route.command != command) {
            continue;
        }
        const bool keep = (this->*route.handler)();
        switch (route.after) {
            case After::eHandlerSays:
                return keep;
            case After::eStay:
                return true;
            case After::eClose:
                return false;
        }
    }
    // A command the kind does not take is ignored; the connection stays.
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
    const bool administration = KindOf(m_type).authorisedByHandshake;
    if (state == eServerStopped && !administration) {
        (void)SendCodeOnly(result::kServerStopped);
        CVRLog::LogData(name + " Server is stopped. Connection is not allowed");
        return false;
    }
    if (state == eServerStorageLost && !administration) {
        (void)SendCodeOnly(result::kStorageNotFound);
        CVRLog::LogData(name + " Storage folder is not found.");
        return false;
    }

    m_state = administration ? eAuthorized : eAwaitAuthorization;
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
    // Held from here to the join: the registry makes the device's folders,
    // and a move that begins meanwhile waits for them, then the join is
    // refused under the gate's lock, where the move looked for devices.
    CStorageGate& gate = CFileSurveyor::Instance()->Gate();
    CStorageGate::CShared storage = gate.TryShared();
    if (!storage || core->GetServerState() == eServerBusy) {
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
    // A refused PIN keeps its code, which the apps act on; the text says
    // why, since refreshing the PIN page helps neither a locked-out address
    // nor an unlinked device.
    std::string refusal;
    if (code == result::kBadPin) {
        switch (pin) {
            case CServerCore::PinCheck::eWrong:
                core->RecordPinFailure(peer);
                if (core->WasUnlinked(m_device.mac)) {
                    refusal = kUnlinkedText;
                }
                break;
            case CServerCore::PinCheck::eAddressLockedOut:
                CVRLog::LogData(name + " Authorization refused: too many wrong PINs from " + peer);
                refusal = kLockedOutText;
                break;
            case CServerCore::PinCheck::ePairingPaused:
                CVRLog::LogData(name + " Authorization refused: pairing of new devices is paused "
                                       "after too many wrong PINs");
                refusal = kPairingPausedText;
                break;
            case CServerCore::PinCheck::eMatch:
                break;
        }
    }

    if (code == result::kOk && !Admitted()) {
        return false;  // the device connects again
    }
    const ConnectionKind& kind = KindOf(m_type);
    if (code == result::kOk) {
        m_state = eAuthorized;
        CVRLog::SetThreadFloodClass(nullptr);  // a trusted peer's lines are all kept
        if (kind.joinList != nullptr) {
            // Each attempt to join runs under the storage gate's lock.
            code = JoinListReplacingSilent(kind.joinList);
        }
        m_registered = code == result::kOk;
        if (code == result::kServerBusy) {
            CVRLog::LogData(name + " Authorization refused: the storage folder is being moved "
                                   "or made again");
        }
    }
    storage.Release();
    if (code == result::kOk) {
        // An authorised device may send the largest lists the catalogue has.
        GetReceiveBuffer().SetMaxBodyLength(kMaxBodyAuthorised);
    }

    const bool sent = SendBuffer(response, StandardResponse(code, refusal));
    if (code != result::kOk || !sent) {
        return false;
    }
    if (kind.afterAuthorisation != nullptr) {
        return (this->*kind.afterAuthorisation)();
    }
    return true;
}
