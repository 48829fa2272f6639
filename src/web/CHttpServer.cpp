// Start and stop of the site, the options it runs with and the login pair.
// Requests are handled in CHttpServerRequest.cpp.

#include "web/CHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "foundation/AppPaths.h"
#include "foundation/CVRLog.h"
#include "foundation/ResultCodes.h"
#include "foundation/UniqueFd.h"
#include "foundation/WorkerThread.h"
#include "store/CSettingsManager.h"
#include "web/CivetAcceptGate.h"
#include "web/ServerCertificate.h"

namespace {

// CivetWeb's listening thread looks at its stop flag only between waits of
// up to two seconds for a new connection. While a stop waits for it, a
// connection every few milliseconds wakes it at once, so a stop takes
// milliseconds instead of seconds.
struct KnockSetup {
    CWorkerThread worker;
    unsigned port = 0;
};

uint32_t KnockUntilStopped(void* argument) {
    auto* const setup = static_cast<KnockSetup*>(argument);
    while (!setup->worker.WaitForStop(20)) {
        utils::CUniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(setup->port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Refused once the library has closed its socket; ignored.
        (void)::connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    return 0;
}

void StopContext(mg_context* context, unsigned port) {
    KnockSetup knocker;
    knocker.port = port;
    // Without the knocker the stop only takes longer.
    (void)knocker.worker.Start(&KnockUntilStopped, &knocker);
    mg_stop(context);
    knocker.worker.Stop();
}

// CivetWeb reports why a start fails through its log callback, on the
// thread that called mg_start; that thread collects the lines here.
thread_local std::string* t_startMessages = nullptr;

constexpr size_t kLongStringPiece = 8000;

// Connections the kernel queues for the site before it drops new ones
// (it caps this at net.core.somaxconn, 4096 by default). A host whose
// sockets the site closes as they come (CPeerConnectionLimit) connects
// again at once; with a short queue its connects fill it, and another
// host's connect is dropped and only tried again a second later, where in
// a long queue it waits behind sockets that are each closed in
// microseconds.
constexpr const char* kListenBacklog = "4096";

}  // namespace

// Other sites may neither frame the pages (a click on "Unlink" led through
// a transparent frame) nor have a reply read as another type than it says.
#define VORTAN_SECURITY_HEADER_LINES                        \
    "X-Frame-Options: DENY\r\n"                             \
    "Content-Security-Policy: frame-ancestors 'none'\r\n"   \
    "X-Content-Type-Options: nosniff\r\n"

const char* const CHttpServer::security_headers = VORTAN_SECURITY_HEADER_LINES;

const char* const CHttpServer::ajax_reply_start =
    "HTTP/1.1 200 OK\r\nCache: no-cache\r\nCache-Control: no-cache\r\n" VORTAN_SECURITY_HEADER_LINES
    "Content-Type: application/x-javascript\r\n\r\n";

#undef VORTAN_SECURITY_HEADER_LINES

CHttpServer* CHttpServer::Instance() {
    // Never destroyed: a stop at exit is the owner's call (the core's
    // StopHttpServer), not a destructor racing the other statics.
    static CHttpServer* const instance = new CHttpServer();
    return instance;
}

CHttpServer::CHttpServer(ClockFunction now) : m_sessions(now), m_now(now) {}

CHttpServer::~CHttpServer() { StopHttpServer(); }

void CHttpServer::SetListenAddress(const std::string& address) {
    utils::CAutoLock lock(m_mutex);
    m_listenAddress = address;
}

void CHttpServer::SetPortOverride(unsigned port) {
    utils::CAutoLock lock(m_mutex);
    m_portOverride = port;
}

void CHttpServer::SetDocumentRoot(const std::string& folder) {
    utils::CAutoLock lock(m_mutex);
    m_documentRoot = folder;
}

int CHttpServer::StartHttpServer(const CDataHttpOptions& options) {
    utils::CAutoLock lock(m_mutex);
    if (m_context != nullptr) {
        StopContext(m_context, m_listeningPort);
        m_context = nullptr;
    }
    m_sessions.Clear();
    m_peerLimit.Clear();
    m_siteAddress.clear();
    m_listeningPort = 0;
    m_startFailure.clear();
    const auto fail = [this](const std::string& reason) {
        m_startFailure = reason;
        return result::kFailed;
    };

    const bool tls = options.useSSL != 0;
    const unsigned port =
        m_portOverride != 0 ? m_portOverride : (tls ? options.httpsPort : options.httpPort);
    if (port == 0 || port > 65535) {
        return fail("port " + std::to_string(port) + " is no TCP port (1 to 65535)");
    }
    const std::string root = m_documentRoot.empty() ? GenerateWebFullName("www") : m_documentRoot;
    char resolved[PATH_MAX];
    if (::realpath(root.c_str(), resolved) == nullptr) {
        return fail("the web folder " + root + " is missing");
    }
    const bool tlsAvailable = civet::InitializeLibrary();
    if (tls && !tlsAvailable) {
        return fail("TLS is not available: the web server could not load OpenSSL");
    }
    {
        utils::CAutoLock optionsLock(m_optionsSection);
        m_options = options;
        m_servedRoot = resolved;
        m_useTls = tls;
        m_sitePort = port;
    }

    const std::string listening = (m_listenAddress.empty() ? "" : m_listenAddress + ":") +
                                  std::to_string(port) + (tls ? "s" : "");
    const std::string threads = std::to_string(kWorkerThreads);
    const std::string headDeadline = std::to_string(kRequestHeadDeadlineMs);
    // Every request is answered by the callback, files included, so the
    // library's own file serving options matter only as a fallback: no
    // listings, no decoding of the path (the callback decodes strictly), no
    // persistent connections (the library's default), small replies sent at
    // once. The library's own replies (its errors, the files it sends) carry
    // the security headers through "additional_header"; the callback's
    // replies write them themselves.
    std::vector<const char*> settings = {
        "document_root",      root.c_str(),         "listening_ports",          listening.c_str(),
        "num_threads",        threads.c_str(),      "enable_directory_listing", "no",
        "decode_url",         "no",                 "tcp_nodelay",              "1",
        "request_timeout_ms", headDeadline.c_str(), "static_file_max_age",      "0",
        "additional_header",  security_headers,   "listen_backlog",           kListenBacklog,
    };
    m_tlsSetup = civet::TlsSetup();
    if (tls) {
        m_tlsSetup.certificatePath = options.certPath;
        m_tlsSetup.certificatePassword = options.certPassword;
        if (!options.certPath.empty()) {
            settings.push_back("ssl_certificate");
            settings.push_back(options.certPath.c_str());
        }
    }
    settings.push_back(nullptr);

    mg_callbacks callbacks{};
    callbacks.begin_request = &CHttpServer::HTTPEventHandler;
    callbacks.log_message = &CHttpServer::LogMessage;
    callbacks.init_ssl = &CHttpServer::InitSsl;
    callbacks.init_thread = &CHttpServer::InitThread;
    std::string messages;
    t_startMessages = &messages;
    m_context = mg_start(&callbacks, this, settings.data());
    t_startMessages = nullptr;
    // Needed only while the key was read.
    m_tlsSetup.certificatePassword.assign(m_tlsSetup.certificatePassword.size(), '\0');
    m_tlsSetup.certificatePassword.clear();
    if (m_context == nullptr) {
        if (!m_tlsSetup.error.empty()) {
            return fail(m_tlsSetup.error);
        }
        return fail(messages.empty() ? "the web server did not start" : messages);
    }

    mg_server_port ports[1] = {};
    m_listeningPort = mg_get_server_ports(m_context, 1, ports) == 1
                          ? static_cast<unsigned>(ports[0].port)
                          : port;
    m_siteAddress = std::string(tls ? "https" : "http") + "://127.0.0.1:" +
                    std::to_string(m_listeningPort) + "/";
    return result::kOk;
}

void CHttpServer::StopHttpServer() {
    utils::CAutoLock lock(m_mutex);
    if (m_context != nullptr) {
        // Waits for the requests in progress; none of them takes m_mutex.
        StopContext(m_context, m_listeningPort);
        m_context = nullptr;
    }
    m_siteAddress.clear();
    m_listeningPort = 0;
    m_sessions.Clear();
}

bool CHttpServer::IsRunning() const {
    utils::CAutoLock lock(m_mutex);
    return m_context != nullptr;
}

std::string CHttpServer::StartFailure() const {
    utils::CAutoLock lock(m_mutex);
    return m_startFailure;
}

std::string CHttpServer::SiteAddress() const {
    utils::CAutoLock lock(m_mutex);
    return m_siteAddress;
}

unsigned CHttpServer::ListeningPort() const {
    utils::CAutoLock lock(m_mutex);
    return m_listeningPort;
}

bool CHttpServer::IsCertificateValid(const std::string& path, const std::string& password) {
    return CheckCertificate(path, password) != 0;
}

std::wstring CHttpServer::GetLoginName() const {
    utils::CAutoLock lock(m_optionsSection);
    return m_options.adminName;
}

int CHttpServer::ChangeLogin(const std::wstring& name, const std::wstring& password,
                             const std::string& keepSession) {
    // Basic authentication splits at the first ':', so a name holding one
    // could never log in again, nor could the old pair once replaced.
    if (name.empty() || password.empty() || name.find(L':') != std::wstring::npos) {
        return result::kFailed;
    }
    // The settings file is written with only the writer lock held, so the
    // requests, which read the options under m_optionsSection, never wait
    // for the disk; two changes at once are written one after the other,
    // and the one written last is the one the login check uses.
    utils::CAutoLock writerLock(m_loginWriteSection);
    CDataHttpOptions changed;
    {
        utils::CAutoLock lock(m_optionsSection);
        changed = m_options;
    }
    changed.adminName = name;
    changed.adminPassword = password;
    const int code = CSettingsManager::SetHttpOptions(changed);
    if (code == result::kOk) {
        utils::CAutoLock lock(m_optionsSection);
        m_options.adminName = name;
        m_options.adminPassword = password;
    }
    if (code == result::kOk) {
        // Whoever knew the old pair is logged out; the browser that made
        // the change stays in.
        m_sessions.CloseAllBut(keepSession);
        CVRLog::LogData("Web login changed; other sessions ended");
    }
    return code;
}

void CHttpServer::sendLongString(mg_connection* connection, const std::string& text) {
    for (size_t start = 0; start < text.size(); start += kLongStringPiece) {
        const size_t length = std::min(kLongStringPiece, text.size() - start);
        if (!civet::Write(connection, text.data() + start, length)) {
            return;
        }
    }
}

int CHttpServer::LogMessage(const mg_connection* /*connection*/, const char* message) {
    const std::string text = message == nullptr ? std::string() : std::string(message);
    if (t_startMessages != nullptr) {
        if (!t_startMessages->empty()) {
            *t_startMessages += "; ";
        }
        *t_startMessages += text;
    } else {
        CVRLog::LogData("Web server: " + text);
    }
    return 1;
}

void* CHttpServer::InitThread(const mg_context* context, int threadType) {
    // 0: the library's listening thread, the one that accepts.
    if (threadType == 0) {
        auto* const server = static_cast<CHttpServer*>(mg_get_user_data(context));
        civet::GateAcceptsOnThisThread(&server->m_peerLimit);
        // What it logs is about peers nobody has logged in: a flood of
        // connects shares the log budget of the device listener's.
        CVRLog::SetThreadFloodClass(CVRLog::kUntrustedPeers);
    }
    return nullptr;
}

int CHttpServer::InitSsl(void* sslContext, void* server) {
    return civet::InitSsl(sslContext, &static_cast<CHttpServer*>(server)->m_tlsSetup);
}
