// The core's side of the web administration site: Run starts the site the
// application registered, with the HTTP options read at start. The device
// server runs on whether or not the site starts; a failed start is logged
// and kept for the application to show.

#include <netinet/in.h>
#include <sys/socket.h>

#include "foundation/CVRLog.h"
#include "foundation/ResultCodes.h"
#include "foundation/UniqueFd.h"
#include "server/CServerCore.h"
#include "store/CSettingsManager.h"

namespace {

bool SameOptions(const CDataHttpOptions& a, const CDataHttpOptions& b) {
    return a.httpPort == b.httpPort && a.httpsPort == b.httpsPort && a.useSSL == b.useSSL &&
           a.certPath == b.certPath && a.certPassword == b.certPassword &&
           a.adminName == b.adminName && a.adminPassword == b.adminPassword;
}

// Whether a TCP socket can be bound to `port` on every interface just now.
bool CanBindTcpPort(unsigned port) {
    utils::CUniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe.IsValid()) {
        return false;
    }
    const int one = 1;
    (void)::setsockopt(probe.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

void LogStart(const WebStartResult& started) {
    if (started.started) {
        CVRLog::LogData("Web administration site started at " + started.address);
    } else {
        CVRLog::LogData("Web administration site did not start: " + started.failure +
                        "; devices are served without it");
    }
}

}  // namespace

void CServerCore::SetWebSite(IWebSite* site) {
    StoreUnderState(m_webSite, site);
}

WebStartResult CServerCore::GetWebStartResult() const {
    return CopyUnderState(m_webStart);
}

void CServerCore::StartHttpServer() {
    utils::CAutoLock web(m_webSection);
    IWebSite* site = nullptr;
    CDataHttpOptions options;
    {
        utils::CAutoLock lock(m_stateSection);
        // The site runs for the life of the process: a later Run (after
        // StopListener) leaves a running site alone. Restarting it here
        // would wait for its requests under Run's lock, which a request
        // switching media sync needs.
        if (m_webStart.started) {
            return;
        }
        site = m_webSite;
        options = m_httpOptions;
    }
    if (site == nullptr) {
        return;
    }
    const WebStartResult started = site->Start(options);
    LogStart(started);
    StoreUnderState(m_webStart, started);
}

void CServerCore::StopHttpServer() {
    utils::CAutoLock web(m_webSection);
    IWebSite* site = nullptr;
    {
        utils::CAutoLock lock(m_stateSection);
        site = m_webSite;
        m_webStart = WebStartResult();
    }
    if (site != nullptr) {
        site->Stop();
    }
}

int CServerCore::SetHttpConfig(const CDataHttpOptions& options) {
    utils::CAutoLock web(m_webSection);
    CDataHttpOptions held;
    IWebSite* site = nullptr;
    {
        utils::CAutoLock lock(m_stateSection);
        held = m_httpOptions;
        site = m_webSite;
    }
    if (SameOptions(options, held)) {
        return result::kOk;
    }
    for (const unsigned port : {options.httpPort, options.httpsPort}) {
        const bool heldPort = port == held.httpPort || port == held.httpsPort;
        if (port == 0 || port > 65535 || (!heldPort && !CanBindTcpPort(port))) {
            CVRLog::LogData("CServerCore::SetHttpConfig. Port " + std::to_string(port) +
                            " cannot be used");
            return result::kWebPortUnavailable;
        }
    }
    CDataHttpOptions taken = options;
    if (taken.adminName.empty()) {
        taken.adminPassword.clear();
    }
    StoreUnderState(m_httpOptions, taken);
    if (SaveHttpConfig() != result::kOk) {
        return result::kSettingsNotSaved;
    }
    if (taken.adminName.empty()) {
        // Read back: an empty name stands for the default pair, which the
        // settings give, so the site never runs with an empty login.
        taken = CSettingsManager::GetHttpOptions();
        StoreUnderState(m_httpOptions, taken);
    }
    if (site == nullptr) {
        return result::kOk;
    }
    site->Stop();
    const WebStartResult started = site->Start(taken);
    LogStart(started);
    StoreUnderState(m_webStart, started);
    if (!started.started) {
        CVRLog::LogData("CServerCore::SetHttpConfig. Failed to StartHttpServer(). Error: " +
                        std::to_string(result::kFailed));
        return result::kWebServerStartFailed;
    }
    return result::kOk;
}

int CServerCore::SaveHttpConfig() {
    CVRLog::LogData("CServerCore::SaveHttpConfig()");
    CDataHttpOptions held;
    GetHttpConfig(held);
    return CSettingsManager::SetHttpOptions(held);
}

bool CServerCore::CheckCertificate(const CDataCertInfo& certificate) const {
    IWebSite* const site = CopyUnderState(m_webSite);
    return site != nullptr && site->IsCertificateValid(certificate);
}

void CServerCore::NoteWebLoginChanged(const std::wstring& name, const std::wstring& password) {
    utils::CAutoLock lock(m_stateSection);
    m_httpOptions.adminName = name;
    m_httpOptions.adminPassword = password;
}
