// What a browser hands the web site, on arbitrary bytes: the query string
// and its percent-decoding and numbers, the Basic credentials of a login,
// the Host check, and the folder a listing is asked for. The first input
// byte picks the reader, the rest is its text. Besides the sanitizers:
//   query      every parameter is one whole "name=value" part of the query;
//              percent-encoded bytes decode back to themselves; a number is
//              read as strtol reads it, and only when it fits an int;
//   login      credentials a browser would send read back as the pair sent,
//              and match exactly that pair;
//   host       a parsed Host value, written again, parses to the same parts;
//   listing    a folder resolves only to an absolute path without control
//              characters, "." or ".." parts, that resolves to itself; the
//              sub-folder listing of a folder of awkward names (quotes,
//              backslashes, markup, control and non-UTF-8 bytes) names each
//              sub-folder exactly once, as the pages' parser unescapes it.

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "foundation/Base64.h"
#include "foundation/TextHelpers.h"
#include "fuzz/FuzzSupport.h"
#include "web/BasicCredentials.h"
#include "web/FolderListing.h"
#include "web/OwnHost.h"
#include "web/QueryString.h"
#include "web/ReplyText.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "web request: %s\n", what);
        std::abort();
    }
}

std::string PercentEncoded(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    return out;
}

void Query(const std::string& text) {
    ParamMap params;
    parseQueryString(params, text);
    const std::string bounded = "&" + text + "&";
    for (const auto& [name, value] : params) {
        Check(name.find_first_of("&=") == std::string::npos, "a name holds '&' or '='");
        Check(value.find('&') == std::string::npos, "a value holds '&'");
        Check(bounded.find("&" + name + "=" + value + "&") != std::string::npos,
              "a parameter is no whole part of the query");
        const std::string decoded = decodeURLString(value);
        Check(decoded.size() <= value.size(), "decoding made a value longer");
        Check(decodeURLString(PercentEncoded(decoded)) == decoded,
              "percent-encoded bytes do not decode back");
        (void)getAndDecodeParam(params, name);
        (void)getAndDecodeParamStr(params, name);
        bool ok = false;
        const int number = strToInt(value, &ok);
        errno = 0;
        char* end = nullptr;
        const long expected = std::strtol(value.c_str(), &end, 10);
        const bool read = end != value.c_str() && errno != ERANGE && expected >= INT32_MIN &&
                          expected <= INT32_MAX;
        Check(ok == read, "a number is read where strtol reads none, or the reverse");
        Check(!ok || number == expected, "a number is read as another");
    }
}

void Login(const std::string& text) {
    (void)ParseBasicCredentials(text);
    (void)ParseBasicCredentials("Basic " + text);
    // A browser's credentials: a name without ':', a colon, the password.
    const size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    const std::string password = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    const std::string pair = name + ":" + password;
    char* encoded = nullptr;
    Check(Base64Encode(reinterpret_cast<const uint8_t*>(pair.data()),
                       static_cast<uint32_t>(pair.size()), &encoded),
          "Base64 encoding failed");
    const std::string header = std::string("Basic ") + encoded;
    Base64FreeBuffer(encoded);
    Check(base64_decode(header.substr(6)) == pair, "Base64 does not decode back");
    const std::optional<LoginPair> parsed = ParseBasicCredentials(header);
    Check(parsed.has_value(), "a browser's credentials are refused");
    const std::wstring wideName = utf8_to_utf16(name);
    const std::wstring widePassword = utf8_to_utf16(password);
    Check(parsed->name == wideName && parsed->password == widePassword,
          "credentials read as another pair");
    Check(LoginPairMatches(*parsed, wideName, widePassword) ==
              (!wideName.empty() && !widePassword.empty()),
          "a pair does not match itself");
    Check(!LoginPairMatches(*parsed, wideName + L"x", widePassword), "another name matches");
    Check(!LoginPairMatches(*parsed, wideName, widePassword + L"x"), "another password matches");
}

void Host(const std::string& text) {
    const std::optional<HostHeader> host = ParseHostHeader(text);
    const bool own = IsOwnHost(text, 8084, false);
    Check(!own || host, "an unreadable Host names this machine");
    if (!host) {
        return;
    }
    Check(!own || host->port == 8084 || host->port == 0, "a Host of another port names this site");
    std::string again = host->bracketed ? "[" + host->name + "]" : host->name;
    if (host->port != 0) {
        again += ":" + std::to_string(host->port);
    }
    const std::optional<HostHeader> reread = ParseHostHeader(again);
    Check(reread && reread->name == host->name && reread->bracketed == host->bracketed &&
              reread->port == host->port,
          "a Host written again parses differently");
}

// The folder of awkward names below the temporary home, made once.
const std::string& ListedFolder() {
    static const std::string folder = [] {
        const std::string root = fuzz_support::TemporaryHome() + "listed";
        ::mkdir(root.c_str(), 0700);
        for (const char* name : {"a'b", "back\\slash", "lt<gt>&amp", "tab\tname", "\xff\xfe",
                                 "\xc3\xbc", ".hidden", "\\u0041", "q\"uote"}) {
            ::mkdir((root + "/" + name).c_str(), 0700);
        }
        ::mkdir((root + "/a'b/inner").c_str(), 0700);
        FILE* file = std::fopen((root + "/f'ile.txt").c_str(), "w");
        if (file != nullptr) {
            std::fclose(file);
        }
        (void)::symlink("..", (root + "/up").c_str());
        return root;
    }();
    return folder;
}

// The names of a sub-folder listing as the pages' parser reads them: each
// DirectoryName value with '\\' and '\'' unescaped and \u00XX as its byte.
std::multiset<std::string> ListedNames(const std::string& listing) {
    std::multiset<std::string> names;
    const std::string key = "{DirectoryName:'";
    for (size_t at = listing.find(key); at != std::string::npos; at = listing.find(key, at)) {
        at += key.size();
        std::string name;
        while (at < listing.size() && listing[at] != '\'') {
            if (listing[at] == '\\' && at + 1 < listing.size()) {
                if (listing[at + 1] == 'u' && at + 5 < listing.size()) {
                    name += static_cast<char>(std::strtol(listing.substr(at + 2, 4).c_str(),
                                                          nullptr, 16));
                    at += 6;
                    continue;
                }
                name += listing[at + 1];
                at += 2;
                continue;
            }
            name += listing[at++];
        }
        names.insert(name);
    }
    return names;
}

void Listing(const std::string& text) {
    const std::string home = ListedFolder();
    ParamMap params;
    parseQueryString(params, "Folder=" + PercentEncoded(home) + text);
    const std::string asked = ReplyUtf8(getAndDecodeParam(params, "Folder"));
    const std::optional<std::string> folder = ResolveListingFolder(asked);
    if (!folder) {
        return;
    }
    Check(!folder->empty() && (*folder)[0] == '/', "a listing folder is not absolute");
    for (const char c : *folder) {
        const auto byte = static_cast<unsigned char>(c);
        Check(byte >= 0x20 && byte != 0x7F, "a listing folder holds a control character");
    }
    const std::string bounded = *folder + "/";
    Check(bounded.find("/./") == std::string::npos && bounded.find("/../") == std::string::npos &&
              (folder->size() == 1 || bounded.find("//") == std::string::npos),
          "a listing folder is not resolved");
    const std::optional<std::string> again = ResolveListingFolder(*folder);
    Check(again && *again == *folder, "a resolved folder resolves to another");
    // Only the folder made for this, so a run never lists the whole disk.
    if (*folder != home) {
        return;
    }
    const std::multiset<std::string> listed = ListedNames(GetSubfolderJSONLnx(*folder));
    const std::multiset<std::string> expected = {"a'b", "back\\slash", "lt<gt>&amp", "tab\tname",
                                                 "\xff\xfe", "\xc3\xbc", ".hidden", "\\u0041",
                                                 "q\"uote"};
    Check(listed == expected, "the listing does not name each sub-folder once as it is");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::PrepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            Query(text);
            break;
        case 1:
            Login(text);
            break;
        case 2:
            Host(text);
            break;
        case 3:
            Listing(text);
            break;
    }
    return 0;
}
