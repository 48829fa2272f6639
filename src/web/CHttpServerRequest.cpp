// One request on a CivetWeb worker thread: the Host check, the dispatch,
// the session check, the Basic login with its guard, and the static files.

#include <chrono>
#include <exception>
#include <optional>

#include "foundation/CVRLog.h"
#include "store/CSettingsManager.h"
#include "web/BasicCredentials.h"
#include "web/CHttpServer.h"
#include "web/OwnHost.h"
#include "web/QueryString.h"
#include "web/StaticFiles.h"
#include "web/WebPages.h"

namespace {

// Left to us by the protocol: it names no user and no password.
const char* const kAskForLogin = "WWW-Authenticate: Basic realm=\"VORTAN Sync administration\"\r\n";

void WriteText(mg_connection* connection, const std::string& text) {
    (void)civet::Write(connection, text.data(), text.size());
}

void WriteEmptyReply(mg_connection* connection, const char* statusLine,
                     const std::string& extraHeaders = std::string()) {
    WriteText(connection, std::string("HTTP/1.1 ") + statusLine + "\r\n" +
                              CHttpServer::security_headers + extraHeaders +
                              "Content-Length: 0\r\n\r\n");
}

// The page a browser shows when its login box is cancelled (Chromium shows
// its own "HTTP ERROR 401" for an empty one), so that it says which login
// to use. The generated login's name is no secret (every start prints it);
// a login of the user's own is never named.
std::string LoginHelpPage(bool generatedLogin) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<title>VORTAN Sync: log in</title></head>\n<body>\n<h1>Log in to VORTAN Sync</h1>\n";
    if (generatedLogin) {
        page +=
            "<p>Log in as <b>admin</b> with the password made for this installation. The server "
            "prints it at every start, on the line \"Web administration login: admin / "
            "&hellip;\" in the terminal that started it, and the desktop shows it in "
            "Preferences, General.</p>\n"
            "<p>Once in, set a login of your own on the PIN page.</p>\n";
    } else {
        page +=
            "<p>Log in with the login that was set on the site's PIN page.</p>\n"
            "<p>Lost it? Stop the server and remove the web login from its settings, as the "
            "README's \"The web login is lost\" shows; the next start prints a new one.</p>\n";
    }
    return page + "<p><a href=\"/\">Log in again</a></p>\n</body></html>\n";
}

// 401 with the Basic challenge and the page above.
void WriteLoginRequest(mg_connection* connection) {
    const std::string body = LoginHelpPage(CSettingsManager::UsesDefaultAdminLogin());
    WriteText(connection, std::string("HTTP/1.1 401 Please Authenticate\r\n") +
                              CHttpServer::security_headers + kAskForLogin +
                              "Cache-Control: no-store\r\n"
                              "Content-Type: text/html; charset=utf-8\r\n" +
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                              body);
}

// A login that was not checked: 429, when to try again, and which limit it
// met, in words a person reads in the browser.
void WriteLoginRefusal(mg_connection* connection, std::chrono::seconds retryAfter,
                       const std::string& why) {
    const std::string body = why + "\n";
    WriteText(connection, std::string("HTTP/1.1 429 Too Many Requests\r\n") +
                              CHttpServer::security_headers +
                              "Retry-After: " + std::to_string(retryAfter.count()) + "\r\n" +
                              "Content-Type: text/plain; charset=utf-8\r\n" +
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                              body);
}

long long WholeSeconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

// The head (with `extraHeaders` before its empty line) and `body`. A short
// reply leaves in one write, so the body never waits behind the head.
void WritePageReply(mg_connection* connection, const std::string& extraHeaders,
                    const std::string& body) {
    std::string head = CHttpServer::ajax_reply_start;
    head.insert(head.size() - 2, extraHeaders);
    constexpr size_t kOneWrite = 8000;
    if (body.size() <= kOneWrite) {
        WriteText(connection, head + body);
        return;
    }
    WriteText(connection, head);
    CHttpServer::sendLongString(connection, body);
}

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

int CHttpServer::HTTPEventHandler(mg_connection* connection) {
    const mg_request_info* info = mg_get_request_info(connection);
    auto* server = static_cast<CHttpServer*>(info->user_data);
    try {
        return server->HandleRequest(connection);
    } catch (const std::exception& error) {
        // A handler that throws must not take the worker (or the process)
        // with it; the browser gets an answer all the same.
        CVRLog::LogData(std::string("Web request ") + (info->local_uri_raw ? info->local_uri_raw : "") +
                        " failed: " + error.what());
        WriteEmptyReply(connection, "500 Internal Server Error");
        return 500;
    }
}

int CHttpServer::HandleRequest(mg_connection* connection) {
    const mg_request_info* info = mg_get_request_info(connection);
    if (!IsAddressedToThisMachine(connection)) {
        WriteEmptyReply(connection, "403 Forbidden");
        return 403;
    }
    // The library leaves the path encoded (decode_url is off), so an
    // encoded NUL or ".." is seen here rather than decoded away.
    const char* raw = info->local_uri_raw != nullptr ? info->local_uri_raw : info->request_uri;
    const std::optional<std::string> path = DecodeRequestPath(raw != nullptr ? raw : "");
    if (!path) {
        WriteEmptyReply(connection, "400 Bad Request");
        return 400;
    }
    if (*path == "/favicon.ico") {
        ServeStaticFile(connection, *path, std::string());
        return 200;
    }
    if (*path == "/query_status") {
        WritePageReply(connection, std::string(), sendStatusInfo());
        return 200;
    }
    const PageHandler handler = FindPageHandler(*path);
    if (handler != nullptr && !IsFromTheSitesPages(connection)) {
        WriteEmptyReply(connection, "403 Forbidden");
        return 403;
    }
    std::string sessionId;
    if (!isClientAuthorized(connection, sessionId) && !authorizeClient(connection, sessionId)) {
        return 401;
    }
    // Renewed with every reply, so the cookie ends when the session does.
    const std::string cookie = SessionCookieHeader(sessionId);
    if (handler != nullptr) {
        ParamMap params;
        parseQueryString(params, info->query_string != nullptr ? info->query_string : "");
        const WebPageContext context{*this, sessionId};
        WritePageReply(connection, cookie, handler(params, context));
        return 200;
    }
    ServeStaticFile(connection, *path, cookie);
    return 200;
}

bool CHttpServer::isClientAuthorized(const mg_connection* connection, std::string& sessionId) {
    const std::optional<std::string> cookie =
        civet::RequestCookie(connection, "session", CSessionTable::kIdLength);
    if (!cookie || !m_sessions.Touch(*cookie)) {
        return false;
    }
    sessionId = *cookie;
    return true;
}

bool CHttpServer::authorizeClient(mg_connection* connection, std::string& sessionId) {
    const std::string header = civet::RequestHeader(connection, "Authorization");
    if (header.empty()) {
        // A browser's first request carries no login; that is no failure.
        WriteLoginRequest(connection);
        return false;
    }
    const std::string address = mg_get_request_info(connection)->remote_addr;
    const CSessionTable::Clock::time_point now = m_now();
    enum class Outcome { eAddressLockedOut, eBudgetSpent, eWrong, eRight };
    Outcome outcome = Outcome::eWrong;
    bool addressLockedNow = false;
    bool budgetSpent = false;
    {
        // The guard's leave, the comparison and the count of a failure run
        // as one step, so that logins arriving together never get more
        // comparisons than the budget allows. A comparison takes
        // microseconds.
        utils::CAutoLock lock(m_loginSection);
        if (m_loginGuard.IsLockedOut(address, now)) {
            outcome = Outcome::eAddressLockedOut;
        } else if (!m_loginGuard.MayCompare(address, now)) {
            outcome = Outcome::eBudgetSpent;
        } else if (areLoginPasswordValid(header)) {
            outcome = Outcome::eRight;
        } else {
            addressLockedNow = m_loginGuard.RecordFailure(address, now, &budgetSpent);
        }
    }
    const CPinGuard::Budget budget = m_loginGuard.GetBudget();
    switch (outcome) {
        case Outcome::eAddressLockedOut:
            WriteLoginRefusal(connection, CPinGuard::kLockout,
                              "Too many wrong logins from this address: its logins are refused "
                              "for a minute, without being checked.");
            return false;
        case Outcome::eBudgetSpent:
            WriteLoginRefusal(connection,
                              std::chrono::duration_cast<std::chrono::seconds>(budget.pause),
                              "Too many wrong logins from all addresses: while they go on, one "
                              "login a minute is checked. Try again in a minute.");
            return false;
        case Outcome::eWrong:
            if (addressLockedNow) {
                CVRLog::LogData("Web login: " + std::to_string(CPinGuard::kFailureLimit) +
                                " wrong logins from " + address + "; it is refused for " +
                                std::to_string(CPinGuard::kLockout.count()) + " s");
            }
            if (budgetSpent) {
                CVRLog::LogData("Web login: " + std::to_string(budget.failures) +
                                " wrong logins within " + std::to_string(WholeSeconds(budget.window)) +
                                " s from all addresses; one login every " +
                                std::to_string(WholeSeconds(budget.pause)) + " s is checked until " +
                                std::to_string(WholeSeconds(budget.window)) +
                                " s pass without a wrong one (last from " + address + ")");
            }
            WriteLoginRequest(connection);
            return false;
        case Outcome::eRight:
            break;
    }
    sessionId = m_sessions.Open();
    if (sessionId.empty()) {
        WriteEmptyReply(connection, "503 Service Unavailable");
        return false;
    }
    return true;
}

bool CHttpServer::areLoginPasswordValid(const std::string& header) const {
    const std::optional<LoginPair> given = ParseBasicCredentials(header);
    if (!given) {
        return false;
    }
    std::wstring name;
    std::wstring password;
    {
        utils::CAutoLock lock(m_optionsSection);
        name = m_options.adminName;
        password = m_options.adminPassword;
    }
    return LoginPairMatches(*given, name, password);
}

bool CHttpServer::IsFromTheSitesPages(const mg_connection* connection) {
    if (civet::RequestHeader(connection, "X-Requested-With").empty()) {
        return false;
    }
    const std::string origin = civet::RequestHeader(connection, "Origin");
    if (origin.empty()) {
        return true;
    }
    const std::string host = civet::RequestHeader(connection, "Host");
    const char* scheme = mg_get_request_info(connection)->is_ssl ? "https://" : "http://";
    return !host.empty() && EqualsIgnoringAsciiCase(origin, scheme + host);
}

bool CHttpServer::IsAddressedToThisMachine(const mg_connection* connection) const {
    unsigned port = 0;
    bool tls = false;
    {
        utils::CAutoLock lock(m_optionsSection);
        port = m_sitePort;
        tls = m_useTls;
    }
    return IsOwnHost(civet::RequestHeader(connection, "Host"), port, tls);
}

std::string CHttpServer::SessionCookieHeader(const std::string& sessionId) const {
    bool tls = false;
    {
        utils::CAutoLock lock(m_optionsSection);
        tls = m_useTls;
    }
    return "Set-Cookie: session=" + sessionId +
           "; Max-Age=" + std::to_string(CSessionTable::kIdleLimit.count()) +
           "; Path=/; HttpOnly; SameSite=Strict" + (tls ? "; Secure" : "") + "\r\n";
}

void CHttpServer::ServeStaticFile(mg_connection* connection, const std::string& path,
                                  const std::string& extraHeaders) {
    std::string root;
    {
        utils::CAutoLock lock(m_optionsSection);
        root = m_servedRoot;
    }
    const std::optional<std::string> file = ResolveStaticFile(root, path);
    if (!file) {
        WriteEmptyReply(connection, "404 Not Found", extraHeaders);
        return;
    }
    civet::SendFile(connection, *file, extraHeaders);
}
