#pragma once
// The web site as the server core starts it: CHttpServer behind the core's
// IWebSite seam. The application makes one, registers it with
// CServerCore::SetWebSite before Run, and keeps it for the process's life.

#include "server/IWebSite.h"
#include "web/CHttpServer.h"

// Does not own the server, which must outlive it. Thread-safe as
// CHttpServer is.
class CWebSite : public IWebSite {
public:
    explicit CWebSite(CHttpServer& server) : m_server(server) {}

    WebStartResult Start(const CDataHttpOptions& options) override;
    void Stop() override;
    bool IsCertificateValid(const CDataCertInfo& certificate) const override;

private:
    CHttpServer& m_server;
};
