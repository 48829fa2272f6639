#pragma once
// The command handler of one device-protocol connection: it answers the
// handshake, authorises the device with the PIN, dispatches the later
// commands by connection state and type, and lends the media store the raw
// transfer, framed replies and keep-alive pings it needs while it streams a
// file (IMediaConnection).
//
// Where the pieces live:
//   CServerConnection.cpp          construction, handshake, authorisation,
//                                  dispatch, ping, destructor bookkeeping
//   CServerConnectionTransfer.cpp  raw receive, framed and raw sends, the
//                                  IMediaConnection implementation
//   KeepAlive.cpp                  the keep-alive ping thread
//   BodyMemory.cpp                 the memory budget large bodies are read in
//   PendingPush.cpp                the pending push of files sent from this
//                                  computer (pending-push connections)
//   SameDeviceReturns.cpp          a returning device taking the place its
//                                  silent old connection still holds
// The device and administration command handlers are members declared
// below; each is defined in the file of the work it belongs to.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/AutoSection.h"
#include "foundation/OrvessaCrossPlatform.h"
#include "foundation/WorkSlots.h"
#include "foundation/WorkerThread.h"
#include "protocol/BaseRecords.h"
#include "protocol/CIncomingConnection.h"
#include "protocol/CResponseCreatorServer.h"
#include "protocol/CommandId.h"
#include "server/ConnType.h"
#include "server/ServerState.h"
#include "store/CSyncDevice.h"
#include "store/IMediaConnection.h"

class CIncomingConnectionPool;
class CServerCore;
class CPendingPushDialogue;
enum class PendingAction;
struct PendingPath;
struct PreparedPendingTask;

// The application marker that the companion applications send in their
// handshake to prove they are this system's own peers. Shared with them;
// never change it.
inline constexpr char kApplicationMarker[] = "{8E4C7A1D-2B9F-4F63-A5D0-3C71E9B6F248}";
static_assert(sizeof(kApplicationMarker) - 1 == 38, "the marker is a 38-character GUID text");

// Version the handshake reply announces.
inline constexpr int kProtocolVersionMajor = 4;
inline constexpr int kProtocolVersionMinor = 0;

// Made by the listener for every accepted connection whose first message is
// a handshake with the application marker, and owned by its pool from then
// on; deleted on its own poll thread when the connection ends.
//
// Threads: everything runs on the connection's poll thread, except the
// keep-alive thread, which only sends pings (and only while the poll thread
// does work that sends nothing) and learns of its stop through its worker.
// The device record and the counters belong to the poll thread.
class CServerConnection : public CIncomingConnection, public IMediaConnection {
public:
    // Default keep-alive ping interval.
    static constexpr uint32_t kDefaultKeepAliveIntervalMs = 10000;
    // Seconds of silence after which the connection closes.
    static constexpr long long kSocketTimeoutSeconds = 15;
    // A device that authorises again while a connection of the same type
    // still holds its place takes that place when the old connection has
    // not heard from the device (data or acknowledgement) for this long:
    // the old one is ended at once. Otherwise the newcomer is refused
    // (2005) as before. How long the newcomer waits for the old one to go.
    static constexpr long long kSilentReplacedAfterMs = 5000;
    static constexpr long long kReplacedLeavesWithinMs = 3000;
    // Memory for the large message bodies being read and answered at once,
    // process-wide, in MiB. A body of kUnchargedBodyBytes or more takes its
    // share, kBodyCostFactor times its length (the body, what is read from
    // it and the reply made of it), before a byte of it is read, and holds it
    // until it has been answered; further ones wait their turn unread, the
    // device getting pings meanwhile. A body whose share passes the whole is
    // read alone.
    static constexpr int kBodyMemoryMib = 384;
    static constexpr long long kUnchargedBodyBytes = 256 * 1024;
    static constexpr int kBodyCostFactor = 6;
    // Distinct entries a check or balance list may hold. Far beyond any
    // phone's library, and what bounds the memory of one list whatever its
    // entries look like.
    static constexpr size_t kMaxListEntries = 500000;
    // A list body or reply from this size on is followed by handing the
    // memory freed after it back to the system.
    static constexpr size_t kLargeReplyBytes = 1024 * 1024;
    // The bound in force, process-wide (tests lower it); kMaxListEntries
    // unless set.
    static void SetMaxListEntries(size_t entries);
    static size_t GetMaxListEntries();
    // The budget of large bodies, one slot a MiB (tests hold it to make a
    // body wait).
    static CWorkSlots& GetBodyMemory();

    // `pool` must outlive the connection. The name gets the type's suffix
    // ("-BR", "-SY", "-GU", "-PE"; none for another value). A connection not
    // authorised within `authorisationWaitMs` of its accept (restarted by
    // each "busy" answer to its authorisation) ends; 0: no such deadline.
    CServerConnection(CIncomingConnectionPool* pool, const ConnType& type,
                      uint32_t authorisationWaitMs = 0);
    // Takes an authorised device out of the core's list of its type and, for
    // a sync connection that received files, tells the user interface.
    ~CServerConnection() override;

    // The listener's test of the first `count` peeked bytes: true when the
    // XML after the 16-byte header is a handshake request with the
    // application marker; `type` then holds its "syncthread" value (1 when
    // missing). The header itself is not looked at. `type` is written
    // whenever the body parses, even when the marker is wrong.
    static bool IsServerConnectionPacket(char* bytes, int count, ConnType& type);

    // One complete message: false ends the connection.
    bool HandleRequest() override;
    bool ProceedHandshake() override;
    bool ProceedAuthorization();
    // A device's ping only keeps the connection alive; nothing is sent.
    void HandlePing();

    eServerState GetServerState() const;
    ConnType GetConnType() const { return m_type; }

    long long GetSocketTimeoutSeconds() const { return m_socketTimeoutSeconds; }
    uint32_t GetSocketTimeoutMilliseconds() const override;

    // ----- Raw transfer and replies (CServerConnectionTransfer.cpp) -----

    void PrepareRecvBuffer(const long long& bytes) override;
    bool proceedHardRecv(int& error, int& received) override;
    const char* RawData() const override;

    // A 3000 reply with `code` and `payload`, carrying the id of the request
    // being answered. False when the reply could not be built (nothing is
    // sent then: the peer never gets bytes without their header) or not
    // every byte went out.
    template <typename T>
    bool SendBuffer(const T& payload, int code) {
        return SendBuffer(payload, StandardResponse(code));
    }
    // The same with a text of its own beside the code.
    template <typename T>
    bool SendBuffer(const T& payload, StandardResponse code) {
        return SendFramed(m_responseCreator->PrepareResponseBuffer(
            payload, std::move(code), m_lastRequestId, eStandardResponse));
    }

    bool SendTransferInfo(const CTransferInfo& header, int code) override;
    bool SendCodeOnly(int code) override;
    bool SendPendingFileHeader(const CTransferInfoExt& header) override;
    bool SendRaw(const char* data, size_t length) override;

    std::string GetConnectionInfo() const override;
    const CSyncDevice& GetDevice() const override { return m_device; }

    // ----- Keep-alive (KeepAlive.cpp) -----

    // Sends the first ping at once on the calling thread, then starts the
    // ping thread, which sends one per interval until StopLongTerm. False
    // (logged) when the thread cannot be created: the work goes on without
    // further pings. While one already runs, returns true and does nothing.
    bool StartLongTerm() override;
    // Ends and joins the ping thread; returns at once when none runs.
    void StopLongTerm() override;
    static uint32_t LongTermThreadFunc(void* connection);
    // One ping (1003, empty body, the last received request id). True when
    // every byte was sent; false also when it could not be built.
    bool SendPingCommand();
    // Pause between pings; tests shorten it. Takes effect at the next wait.
    void SetKeepAliveIntervalMilliseconds(uint32_t milliseconds) {
        m_keepAliveIntervalMs.store(milliseconds);
    }

    // ----- Device and administration commands -----
    // Each is called only by HandleRequest for an authorised connection and
    // returns whether the connection stays.

    // Uploads.
    bool CheckMediaFileList();
    bool ReceiveMediaFile();
    bool HandleSyncIsCompleted();
    bool BalanceFileList();
    bool EndFileReceive();
    // Browsing, sending and administration.
    bool SendDevices();
    bool SendFileList();
    bool SendMediaFile();
    bool SendBalancedFile();
    bool SendHTTPOptions();
    bool RecvHTTPOptions();
    bool HandleCheckCert();
    bool HandleGenerateCert();
    bool SendNewFilesQuantity();
    bool SetSaves();
    bool GetSaves();
    bool SendPreferences();
    bool SavePreferences();
    bool StartStopServer();
    // Pending push (PendingPush.cpp). The server leads the dialogue: it
    // waits for a task, offers it (2012), offers each file (2009), sends it
    // (2013) once the device accepts it, and says when nothing is pending
    // (2011); the device answers each with 3000, or 3001 for an offer.
    // What follows each answer is CPendingPushDialogue's to decide.
    // The device's 3000 answer.
    bool ProcessPendingResponse();
    // The device's 3001 answer to a file offer.
    bool SendPendingFiles();
    // Reports the task that ended, then waits for the next one.
    bool CheckPendingFilesQueue();

protected:
    // The body of the message being handled, with the zero byte after it
    // removed (the parsers take a vector).
    std::vector<char> GetRequestBody();
    // One more file received on this connection (counted for the user
    // interface when the connection ends).
    void CountReceivedFile() { ++m_filesReceived; }
    int GetFilesReceived() const { return m_filesReceived; }
    CResponseCreatorServer& GetResponseCreator() { return *m_responseCreator; }
    // The peer's numeric IP address; empty when it cannot be read.
    std::string GetPeerAddress() const;

private:
    // Claims this connection's place among the authorised ones; false
    // (logged) when the connection must end instead.
    bool Admitted();
    // Joins the core's list of this connection's kind with `join`
    // (SameDeviceReturns.cpp): when another connection of the same type
    // holds the device's place and has not heard from it for
    // kSilentReplacedAfterMs, that one is ended and its place taken once it
    // has left. The list's code.
    int JoinListReplacingSilent(int (CServerCore::*join)(const CSyncDevice&));
    // True when this connection is of `type` and holds the place of the
    // device with `mac` in its kind's list. Thread-safe.
    bool HoldsPlaceOf(ConnType type, const std::string& mac) const;
    // HandleRequest's work, by connection state.
    bool HandleByState();
    // Dispatch of one command of an authorised connection.
    bool DispatchAuthorized(int command);
    // The receive buffer's gate: takes the body's share of the large-body
    // memory (waiting with pings while it is not free) before the body is
    // read. False (logged) when the connection was stopped or the device
    // went away meanwhile. Poll thread only.
    bool ReserveBodyMemory(int command, long long length);
    // Gives back the share of the body being handled but what a reply of
    // `replyBytes`, about to be sent, needs.
    void KeepBodyMemoryFor(size_t replyBytes);
    // Sends a framed message whole; an empty one (the framing failed) is
    // refused and logged.
    bool SendFramed(const std::vector<char>& bytes);
    // Sends a list reply, then gives the memory of a large list (its body
    // had `bodyBytes`) back to the system.
    bool SendListReply(std::vector<char> reply, size_t bodyBytes);
    // True (logged, error 1005) when the connection is being stopped.
    bool ReportStoppedTransfer(int& error);

    // Pending push steps (PendingPush.cpp).
    // The dialogue, made when it begins (after the authorisation).
    CPendingPushDialogue& PendingPush();
    // Does what the dialogue decided.
    bool PerformPending(PendingAction action);
    // Waits for a task of this device; 2011 when none comes in time.
    bool WaitOnPending();
    // True when the device has closed its end or the socket failed.
    bool PeerHasGone() const;
    // Prepares the task of `paths` under keep-alive and hands it to the
    // dialogue, which offers it or drops it.
    bool ProceedNonEmptyPendingQueue(const std::vector<std::wstring>& paths);
    // The offer and the file list of `paths`: folders expanded, files
    // sized, and the entries of the folders that cannot be sent counted.
    // Not prepared when a path is gone or cannot be read.
    PreparedPendingTask PreparePendingTask(const std::vector<std::wstring>& paths);
    // The dialogue's way to size a file it is about to offer.
    bool FillPendingFileIntentRequest(CPendingFileIntentRequest& request, const PendingPath& file);
    // Streams the accepted file (2013 and its bytes).
    bool SendCurrentPendingFile();
    // A request of the dialogue, carrying the last received request id.
    template <typename T>
    bool SendPendingRequest(const T& payload, int command) {
        return SendFramed(
            m_responseCreator->PrepareRequestBuffer(payload, command, m_lastRequestId));
    }

    // Set at construction.
    const ConnType m_type;
    const long long m_socketTimeoutSeconds = kSocketTimeoutSeconds;
    // Made in the constructor body, once the name carries its suffix.
    std::unique_ptr<CResponseCreatorServer> m_responseCreator;

    // Poll thread only.
    CSyncDevice m_device;
    // The share of the large-body memory that the message being read or
    // handled holds; empty for a small body.
    CWorkSlots::CHolder m_bodyMemory;
    bool m_registered = false;
    // The MAC of the device whose place in its list this connection holds;
    // empty before. Guarded by m_registrationSection (read by other
    // connections' threads).
    mutable utils::CAutoSection m_registrationSection;
    std::string m_registeredMac;
    int m_filesReceived = 0;
    // The pending push's dialogue (pending-push connections only); it
    // names this connection and its device, which it must not outlive.
    std::unique_ptr<CPendingPushDialogue> m_pendingPush;
    // Set when a send on the socket failed: the peer is gone, whatever the
    // store reports.
    // Written by the keep-alive thread's pings too.
    std::atomic<bool> m_sendFailed{false};

    // Keep-alive: started and stopped only by the poll thread
    // (StartLongTerm, StopLongTerm).
    CWorkerThread m_keepAlive;
    std::atomic<uint32_t> m_keepAliveIntervalMs{kDefaultKeepAliveIntervalMs};
    // Written by the poll thread while no ping thread runs: whether a
    // keep-alive of this connection has stopped before, and so whether the
    // next ping thread sends its first ping without waiting
    // (LongTermThreadFunc reads m_pingAtOnce).
    bool m_keepAliveStopped = false;
    bool m_pingAtOnce = false;
};
