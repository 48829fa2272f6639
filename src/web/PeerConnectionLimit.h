#pragma once
// How many connections each peer address holds open on the web site, so
// one host of the network cannot take every worker: a connection beyond
// its address's share is closed as soon as it is accepted, before it is
// queued for a worker, and costs the site microseconds instead of a
// worker's two-second wait for a request head that never comes.
//
// An admitted connection is remembered by its descriptor and the socket's
// inode, and counts as long as that descriptor still names that socket:
// no close has to be reported, so a connection the library closes on any
// path (a failed TLS handshake, a stop with sockets still queued) frees its
// place all the same.

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "foundation/AutoSection.h"

// Thread-safe (takes m_mutex). Owned by the site's server.
class CPeerConnectionLimit {
public:
    explicit CPeerConnectionLimit(size_t perAddress);
    CPeerConnectionLimit(const CPeerConnectionLimit&) = delete;
    CPeerConnectionLimit& operator=(const CPeerConnectionLimit&) = delete;

    // Whether the accepted socket `fd` from `peer` may be served: true
    // (and it is counted) while its address holds fewer than its share.
    // False logs the first refusal of a run of them for that address. A
    // peer of an unknown family is always admitted.
    bool Admit(int fd, const sockaddr* peer, socklen_t length);

    // Forgets every connection (a new start of the site).
    void Clear();

    // Connections `address` (numeric text) holds now.
    size_t HeldBy(const std::string& address);

private:
    struct Held {
        int fd;
        ino_t inode;
    };
    struct Address {
        std::vector<Held> held;
        bool refusing = false;  // a refusal was logged since its last admission
    };

    // Drops what no longer names its socket. REQUIRES: m_mutex held.
    static void Prune(Address& address);

    const size_t m_perAddress;

    utils::CAutoSection m_mutex;
    // Guarded by m_mutex.
    std::map<std::string, Address> m_addresses;
    size_t m_admittedSinceSweep = 0;
};
