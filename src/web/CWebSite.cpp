/*
 * Wraps the site's CHttpServer: Start reports whether it started, with its address on success or
 * the server's failure reason otherwise; Stop and the certificate check pass straight through.
 */
#include "web/CWebSite.h"

#include "foundation/ResultCodes.h"

WebStartResult CWebSite::Start(const CDataHttpOptions& options) {
    WebStartResult started;
    started.started = m_server.StartHttpServer(options) == result::kOk;
    if (started.started) {
        started.address = m_server.SiteAddress();
    } else {
        // Read right after the failed start, before any other start can replace it.
        started.failure = m_server.StartFailure();
    }
    return started;
}

void CWebSite::Stop() { m_server.StopHttpServer(); }

bool CWebSite::IsCertificateValid(const CDataCertInfo& certificate) const {
    return CHttpServer::IsCertificateValid(certificate.path, certificate.password);
}
