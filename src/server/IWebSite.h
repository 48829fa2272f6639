#pragma once
// The web administration site as the server core sees it. The web library
// is built on the server library, so the core cannot name it; the
// application registers the site with CServerCore::SetWebSite before Run,
// and the core starts it with the options it read.

#include <string>

#include "store/CDataHttpOptions.h"

// What a start of the site gave: a plain value.
struct WebStartResult {
    bool started = false;
    // Where a browser on this computer finds the site, such as
    // "http://127.0.0.1:8084/"; empty when it did not start.
    std::string address;
    // Why it did not start (port in use, certificate unreadable, wrong key
    // password), for the log and the console; empty when it started. Never
    // holds a password.
    std::string failure;
};

// A certificate file to check: PEM holding the certificate, its private key
// and chain, and the key's password. Never log the password.
struct CDataCertInfo {
    std::string path;
    std::string password;
};

// Implemented by the web library. Start and Stop are called by the core
// only, never at the same time.
class IWebSite {
public:
    virtual ~IWebSite() = default;
    // Starts the site on the one port the options name. A site that runs
    // already is stopped first.
    virtual WebStartResult Start(const CDataHttpOptions& options) = 0;
    // Stops the site and ends every login session; nothing when stopped.
    virtual void Stop() = 0;
    // Whether `certificate` can serve as the site's TLS certificate. A site
    // that has no TLS says no.
    virtual bool IsCertificateValid(const CDataCertInfo& /*certificate*/) const { return false; }
};
