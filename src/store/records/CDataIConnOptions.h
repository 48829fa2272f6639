#pragma once
// The outgoing proxy settings shown and edited on the web proxy page. Nothing
// else in the system reads them.

#include <string>

// A plain value; unsynchronised.
struct CDataIConnOptions {
    bool useProxy = false;
    std::wstring host;
    int port = 0;
    bool useAuth = false;
    std::wstring userName;
    // Never log it.
    std::wstring password;
};
