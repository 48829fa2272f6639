#pragma once
// The web administration site's server: it starts and stops CivetWeb with
// the web options kept in the settings, receives every request through one
// callback, logs browsers in with Basic authentication into at most twenty
// sessions, hands each authorised request to its page handler
// (WebPages.h), and serves the site's static files from its folder.
//
// Who gets what:
// - "/favicon.ico" and "/query_status" need no login.
// - Every other URI needs a live session (cookie "session") or a correct
//   Basic login in the same request, which opens a session and is answered
//   at once with the requested URI, query included, and the cookie.
// - The page handlers also need the header "X-Requested-With" and, when the
//   request has an "Origin", that origin to be the site's own; otherwise
//   403. A page of another site can make a browser send its cached login,
//   but not that header.
// - Every request must name this machine in its "Host" (OwnHost.h);
//   otherwise 403, so a page on a rebinding name gets nothing.
// - Five wrong logins from one address within a minute lock it out for a
//   minute; twenty within ten minutes from all addresses together leave
//   one login a minute to be checked until ten minutes pass without a wrong
//   one. A login not checked is answered 429, saying which limit it met; a
//   request without "Authorization" is no failure, and a browser with a
//   live session is never asked to log in again.
// - Every reply forbids framing and type sniffing (security_headers).
// - One address holds at most kConnectionsPerAddress connections; further
//   ones are closed as they are accepted.

#include <civetweb.h>

#include <string>

#include "foundation/AutoSection.h"
#include "server/PinGuard.h"
#include "store/CDataHttpOptions.h"
#include "web/CivetAdapter.h"
#include "web/PeerConnectionLimit.h"
#include "web/SessionTable.h"

// One instance per site; the process's site is Instance(). Thread-safe:
// start and stop take m_mutex (never held while a request runs, so a stop
// can wait for the workers); the options, login pair included, are read and
// replaced under m_optionsSection; the sessions and the login back-off
// guard themselves; a login's check and count run under m_loginSection,
// which is taken before m_optionsSection; a login change is written to the
// settings under m_loginWriteSection alone, taken before m_optionsSection
// and never with m_loginSection.
// Requests run on CivetWeb's worker threads.
class CHttpServer {
public:
    using ClockFunction = CSessionTable::ClockFunction;

    // Worker threads CivetWeb runs, and so connections served at once. Each
    // connection holds its worker until its request is answered or its head
    // deadline passes, whether or not the peer sends anything; one host of
    // the network easily opens a few hundred sockets, so the workers must
    // outnumber what it holds, with room left for the user's browser. An
    // idle worker costs about 30 KiB of touched stack; the application caps
    // the allocator's heaps so that the workers do not pin one each.
    static constexpr int kWorkerThreads = 256;
    // How long a connection may take to send its whole request head,
    // counted from when a worker takes it up. A browser sends its head at
    // once; a peer that sends nothing, or a byte now and then, gives its
    // worker back after this.
    static constexpr int kRequestHeadDeadlineMs = 2000;
    // Connections one peer address may hold open at once. A browser opens
    // about six to a site; one host's idle sockets beyond this are closed
    // as they are accepted (PeerConnectionLimit.h), so they can never hold
    // the workers, nor queue ahead of another host's request.
    static constexpr size_t kConnectionsPerAddress = 32;
    // The header lines every reply carries (each ending in CRLF).
    static const char* const security_headers;
    // The head of every page reply.
    static const char* const ajax_reply_start;

    // The process's site, made on first use.
    static CHttpServer* Instance();

    // `now` is the clock of the sessions and the login back-off (tests).
    explicit CHttpServer(ClockFunction now = &CSessionTable::Clock::now);
    ~CHttpServer();
    CHttpServer(const CHttpServer&) = delete;
    CHttpServer& operator=(const CHttpServer&) = delete;

    // ----- Set before a start -----

    // Listen on this address only ("127.0.0.1"); empty for every address.
    void SetListenAddress(const std::string& address);
    // Listen on `port` in place of the configured one when not 0. It is
    // never written to the settings.
    void SetPortOverride(unsigned port);
    // The folder of the static pages; GenerateWebFullName("www") unless set.
    void SetDocumentRoot(const std::string& folder);

    // ----- Start and stop -----

    // Starts CivetWeb on one port: `httpsPort` with TLS when `useSSL` is
    // set, else `httpPort` in plain HTTP. A running site is stopped first.
    // 0 when it started; 1 when not (port in use or out of range, folder
    // missing, certificate or key unreadable, wrong key password, no TLS),
    // with the reason in StartFailure().
    [[nodiscard]] int StartHttpServer(const CDataHttpOptions& options);
    // Stops CivetWeb (waiting for requests in progress) and ends every
    // session; nothing when stopped.
    void StopHttpServer();
    bool IsRunning() const;
    // Why the last start failed; empty after a good one.
    std::string StartFailure() const;
    // "http://127.0.0.1:<port>/" (or https) while running; empty otherwise.
    std::string SiteAddress() const;
    // The port listened on; 0 while stopped.
    unsigned ListeningPort() const;

    // Whether `path` can serve as the site's certificate with `password`.
    static bool IsCertificateValid(const std::string& path, const std::string& password);

    // ----- For the page handlers -----

    std::wstring GetLoginName() const;
    // Stores a new login pair with the other web options; only when that
    // worked does the login check use it, and every session but
    // `keepSession` ends. 0, 1 for an empty name or password or a name
    // holding ':' (nothing changes), or the settings' 1002.
    [[nodiscard]] int ChangeLogin(const std::wstring& name, const std::wstring& password,
                                  const std::string& keepSession);

    // Writes `text` in pieces of at most 8000 bytes, each verbatim.
    static void sendLongString(mg_connection* connection, const std::string& text);

private:
    // CivetWeb's callbacks; `connection` carries this object as user data.
    static int HTTPEventHandler(mg_connection* connection);
    static int LogMessage(const mg_connection* connection, const char* message);
    static int InitSsl(void* sslContext, void* server);
    static void* InitThread(const mg_context* context, int threadType);

    // One request, on a worker thread (CHttpServerRequest.cpp).
    int HandleRequest(mg_connection* connection);
    // True when the request carries a live session's cookie; its id then.
    bool isClientAuthorized(const mg_connection* connection, std::string& sessionId);
    // Checks the request's Basic login; opens a session for a correct one
    // (its id in `sessionId`), else answers 401 and returns false.
    bool authorizeClient(mg_connection* connection, std::string& sessionId);
    bool areLoginPasswordValid(const std::string& header) const;
    // The page-handler conditions: "X-Requested-With", and the site's own
    // "Origin" when one is sent.
    static bool IsFromTheSitesPages(const mg_connection* connection);
    // Whether the request's "Host" names this machine with the site's port.
    bool IsAddressedToThisMachine(const mg_connection* connection) const;
    void ServeStaticFile(mg_connection* connection, const std::string& path,
                         const std::string& extraHeaders);
    std::string SessionCookieHeader(const std::string& sessionId) const;

    // Guarded by m_mutex.
    mutable utils::CAutoSection m_mutex;
    mg_context* m_context = nullptr;
    std::string m_listenAddress;
    unsigned m_portOverride = 0;
    std::string m_documentRoot;
    std::string m_startFailure;
    std::string m_siteAddress;
    unsigned m_listeningPort = 0;
    civet::TlsSetup m_tlsSetup;

    // Guarded by m_optionsSection: the options of the last start, the login
    // pair as changed since. Read by the workers.
    mutable utils::CAutoSection m_optionsSection;
    CDataHttpOptions m_options;
    // The folder the workers serve from, resolved at start.
    std::string m_servedRoot;
    bool m_useTls = false;
    unsigned m_sitePort = 0;

    // Thread-safe on their own.
    CSessionTable m_sessions;
    CPeerConnectionLimit m_peerLimit{kConnectionsPerAddress};
    const ClockFunction m_now;

    // Serialises the login changes: each snapshots the options, writes
    // them to the settings and then publishes its pair, so the pair the
    // login check uses is the one on the disk.
    utils::CAutoSection m_loginWriteSection;

    // Guarded by m_loginSection: whether a login is checked, its check and
    // its count, as one step. The same guard as for device PINs: five
    // failures in a minute lock an address out for a minute, and its
    // budget of twenty within ten minutes spans every address.
    mutable utils::CAutoSection m_loginSection;
    CPinGuard m_loginGuard;
};
