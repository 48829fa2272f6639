// The core's side of the web administration site: Run starts the site the
// application registered, with the HTTP options read at start. The device
// server runs on whether or not the site starts; a failed start is logged
// and kept for the application to show.

#include "foundation/CVRLog.h"
#include "server/CServerCore.h"

void CServerCore::SetWebSite(IWebSite* site) {
    utils::CAutoLock lock(m_httpSection);
    m_webSite = site;
}

WebStartResult CServerCore::GetWebStartResult() const {
    utils::CAutoLock lock(m_httpSection);
    return m_webStart;
}

void CServerCore::StartHttpServer() {
    utils::CAutoLock web(m_webSection);
    IWebSite* site = nullptr;
    CDataHttpOptions options;
    {
        utils::CAutoLock lock(m_httpSection);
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
    WebStartResult started = site->Start(options);
    if (started.started) {
        CVRLog::LogData("Web administration site started at " + started.address);
    } else {
        CVRLog::LogData("Web administration site did not start: " + started.failure +
                        "; devices are served without it");
    }
    utils::CAutoLock lock(m_httpSection);
    m_webStart = std::move(started);
}

void CServerCore::StopHttpServer() {
    utils::CAutoLock web(m_webSection);
    IWebSite* site = nullptr;
    {
        utils::CAutoLock lock(m_httpSection);
        site = m_webSite;
        m_webStart = WebStartResult();
    }
    if (site != nullptr) {
        site->Stop();
    }
}
