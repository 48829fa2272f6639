#pragma once
// Whether a request's "Host" names this machine. A page of another site
// can have its own name resolve to this machine (DNS rebinding); the
// browser then sends that name as "Host" and the matching "Origin", so only
// the Host itself tells such a page from the site's own. Accepted are
// "localhost", the host name (also with ".local", as multicast DNS gives
// it), and every address of this machine's interfaces (IPv6 in brackets),
// each with the site's port; the port may be left out only when it is the
// scheme's default. Names compare without regard to ASCII case. Stateless;
// any thread.

#include <optional>
#include <string>

// The parts of a "Host" value: the name or address (brackets of an IPv6
// address removed, letters lower-cased), whether it was bracketed, and the
// port (0 when none was given).
struct HostHeader {
    std::string name;
    bool bracketed = false;
    unsigned port = 0;
};

// Splits `value`; nullopt when it is empty, holds a blank, a stray ':' or
// bracket, or a port that is not 1 to 65535 in decimal.
std::optional<HostHeader> ParseHostHeader(const std::string& value);

// True when `value` names this machine with `sitePort`; `tls` picks the
// default port (443 or 80) a value without one stands for.
bool IsOwnHost(const std::string& value, unsigned sitePort, bool tls);
