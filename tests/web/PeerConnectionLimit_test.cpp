// The web site's limit of connections per peer address: each address's
// share, a place freed as soon as its socket is closed or its number taken
// by another file, one log line for a run of refusals, and a new start.

#include "web/PeerConnectionLimit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/UniqueFd.h"
#include "support/LoopbackSockets.h"

namespace {

sockaddr_in Peer(const char* address) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(40000);
    (void)::inet_pton(AF_INET, address, &peer.sin_addr);
    return peer;
}

utils::CUniqueFd NewSocket() {
    return utils::CUniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

bool Admit(CPeerConnectionLimit& limit, const utils::CUniqueFd& fd, const char* address) {
    const sockaddr_in peer = Peer(address);
    return limit.Admit(fd.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
}

TEST(PeerConnectionLimit, EachAddressHoldsItsShareUntilASocketGoes) {
    CPeerConnectionLimit limit(3);
    const std::string refusal = "10.0.0.1 already holds 3 connections";
    const size_t loggedBefore = test_support::CountLogLinesContaining(refusal);
    std::vector<utils::CUniqueFd> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(NewSocket());
        ASSERT_TRUE(Admit(limit, held.back(), "10.0.0.1")) << i;
    }
    // Refused, however often it tries, with one log line for the run.
    for (int i = 0; i < 5; ++i) {
        const utils::CUniqueFd more = NewSocket();
        EXPECT_FALSE(Admit(limit, more, "10.0.0.1")) << i;
    }
    EXPECT_EQ(loggedBefore + 1, test_support::CountLogLinesContaining(refusal));
    EXPECT_EQ(3u, limit.HeldBy("10.0.0.1"));
    // Another address has a share of its own.
    const utils::CUniqueFd other = NewSocket();
    EXPECT_TRUE(Admit(limit, other, "10.0.0.2"));

    // A closed socket frees its place; the next refusal begins a new run,
    // which logs again.
    held[0].Reset();
    const utils::CUniqueFd next = NewSocket();
    EXPECT_TRUE(Admit(limit, next, "10.0.0.1"));
    EXPECT_FALSE(Admit(limit, NewSocket(), "10.0.0.1"));
    EXPECT_EQ(loggedBefore + 2, test_support::CountLogLinesContaining(refusal));

    // A number taken by another file after its socket closed frees it too.
    const int number = held[1].Get();
    held[1].Reset();
    int pipeEnds[2];
    ASSERT_EQ(0, ::pipe2(pipeEnds, O_CLOEXEC));
    utils::CUniqueFd readEnd(pipeEnds[0]);
    utils::CUniqueFd writeEnd(pipeEnds[1]);
    utils::CUniqueFd reused;
    if (readEnd.Get() != number && writeEnd.Get() != number) {
        ASSERT_EQ(number, ::dup3(readEnd.Get(), number, O_CLOEXEC));
        reused.Reset(number);
    }
    EXPECT_EQ(2u, limit.HeldBy("10.0.0.1"));
    const utils::CUniqueFd last = NewSocket();
    EXPECT_TRUE(Admit(limit, last, "10.0.0.1"));
    EXPECT_FALSE(Admit(limit, NewSocket(), "10.0.0.1"));

    // A new start forgets everything.
    limit.Clear();
    EXPECT_EQ(0u, limit.HeldBy("10.0.0.1"));
    EXPECT_TRUE(Admit(limit, NewSocket(), "10.0.0.1"));
}

TEST(PeerConnectionLimit, AddressesItCannotReadAreLetIn) {
    CPeerConnectionLimit limit(1);
    const utils::CUniqueFd first = NewSocket();
    ASSERT_TRUE(limit.Admit(first.Get(), nullptr, 0));
    sockaddr unknown{};
    unknown.sa_family = AF_UNIX;
    const utils::CUniqueFd second = NewSocket();
    EXPECT_TRUE(limit.Admit(second.Get(), &unknown, sizeof unknown));
    // IPv6 peers are counted like IPv4 ones.
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    const utils::CUniqueFd third = NewSocket();
    const utils::CUniqueFd fourth = NewSocket();
    EXPECT_TRUE(limit.Admit(third.Get(), reinterpret_cast<sockaddr*>(&v6), sizeof v6));
    EXPECT_FALSE(limit.Admit(fourth.Get(), reinterpret_cast<sockaddr*>(&v6), sizeof v6));
    EXPECT_EQ(1u, limit.HeldBy("::1"));
}

}  // namespace
