#pragma once
// The URIs the site's pages call and their handlers. Each handler reads its
// parameters from the query, acts through the server core, the media sync
// facade or the settings keys, and returns its reply body: a result code
// in decimal, or a list of records (ReplyText.h) with every value escaped.
// Handlers keep no state between requests; they run on the web server's
// worker threads, concurrently with each other and with the sync server.

#include <string>

#include "web/QueryString.h"

class CHttpServer;

// What a handler may need beyond its parameters.
struct WebPageContext {
    // The site serving the request (its login pair and sessions).
    CHttpServer& server;
    // The session the request runs under.
    const std::string& sessionId;
};

using PageHandler = std::string (*)(const ParamMap& params, const WebPageContext& context);

// The handler of `uri` (compared exactly); null when `uri` is none of the
// pages' URIs. "/query_status" is not among them: it needs no login and is
// answered by sendStatusInfo.
PageHandler FindPageHandler(const std::string& uri);

// "[{'bMediaSyncStarted':'true','ServerState':'1', 'Devices':['A','B']}]"
// (the devices part only while some sync). While the storage is lost it is
// looked for first, so the state read is that of a storage folder put back.
std::string sendStatusInfo();
