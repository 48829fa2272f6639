#pragma once
// The web administration server's options as the settings keep them: which
// port it listens on, with or without TLS, the certificate and the web
// login. Read by the server core at start and changed by the web login page.

#include <string>

// A plain value; unsynchronised. The defaults are those of a record that was
// never read from the settings (the settings' own defaults differ: 8084 and
// 8085, see CSettingsManager::GetHttpOptions).
struct CDataHttpOptions {
    unsigned int httpPort = 80;
    unsigned int httpsPort = 443;
    // 1: TLS on httpsPort only; 0: plain HTTP on httpPort only.
    signed char useSSL = 0;
    // PEM file holding the certificate, its private key and chain.
    std::string certPath;
    // Password of the certificate's private key. Never log it.
    std::string certPassword;
    std::wstring adminName;
    // Never log it.
    std::wstring adminPassword;
};
