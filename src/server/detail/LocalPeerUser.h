#pragma once
// Which local user runs the other end of a loopback connection. The kernel's
// socket tables (/proc/net/tcp and /proc/net/tcp6) list every TCP socket of
// this network namespace with the user that owns it; the peer's socket is
// the ESTABLISHED entry whose local address is our peer address and whose
// remote address is our own, both with their ports. Only a process on this
// computer has such an entry, so a connection from elsewhere finds none.

#include <sys/types.h>

#include <optional>
#include <string_view>

struct sockaddr_storage;

// The user owning the socket at the far end of the connected TCP socket
// `socket`; nullopt (logged by the caller) when its addresses cannot be read
// or no ESTABLISHED entry matches the pair.
std::optional<uid_t> FindLocalPeerUser(int socket);

// The same search in the text of one socket table (the contents of
// /proc/net/tcp or /proc/net/tcp6) for the connection whose far end is
// `peer` and near end is `self` (both AF_INET, or both AF_INET6; IPv4
// addresses also match their IPv4-mapped form in an IPv6 table). Exposed for
// tests.
std::optional<uid_t> FindPeerUserInSocketTable(std::string_view table,
                                               const sockaddr_storage& peer,
                                               const sockaddr_storage& self);
