#pragma once
// Real TCP sockets on 127.0.0.1 for tests of servers and connections, and a
// reader of the process log so tests can check the lines a component wrote.

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/UniqueFd.h"

namespace test_support {

// Both ends of one accepted TCP connection on the loopback interface.
struct LoopbackPair {
    utils::CUniqueFd client;  // the test's peer
    utils::CUniqueFd server;  // the accepted socket, as a listener would get it
};

// A listener on 127.0.0.1 at a port the kernel picks, with a backlog of one;
// `address` gets where it listens. Invalid (errno set) when a step fails.
utils::CUniqueFd ListenOnLoopback(sockaddr_in* address);

// A socket of `type` (SOCK_STREAM or SOCK_DGRAM, with SOCK_NONBLOCK or
// SOCK_CLOEXEC as wanted) bound to the loopback address `source`, one host
// of the network in a test, and connected to 127.0.0.1:`port`; a
// non-blocking stream socket's connect may still be in progress. Invalid
// (errno set) when a step fails.
utils::CUniqueFd ConnectFromLoopback(const std::string& source, uint16_t port, int type);

// A TCP socket, not yet connected, with TCP_NODELAY set so small writes
// leave at once. Invalid when no socket could be made.
utils::CUniqueFd NoDelaySocket();

// Connects a fresh client to a fresh one-shot listener. False (and a gtest
// failure) when any step fails. The client has TCP_NODELAY set, so small
// writes leave at once.
bool MakeLoopbackPair(LoopbackPair* pair);

// Waits for the descriptor to become readable before the deadline; false
// when the deadline passes first or poll fails.
bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline);

// Writes every byte; false on error.
bool SendAll(int fd, const void* data, size_t length);
bool SendAll(int fd, const std::vector<char>& bytes);

// Reads up to `length` bytes, waiting at most DeadlineMs(`timeoutMs`) in
// total (a plain build's bound, scaled: support/Deadline.h). Returns the
// bytes read (fewer when the peer closed or the time ran out).
std::vector<char> ReceiveUpTo(int fd, size_t length, int timeoutMs);

// True when the peer closes (or resets) the connection within
// DeadlineMs(`timeoutMs`); bytes that arrive meanwhile are read and dropped.
bool WaitForPeerClose(int fd, int timeoutMs);

// Every line of the current log file (none when it does not exist).
std::vector<std::string> ReadLogLines();

// How many log lines contain `needle`.
size_t CountLogLinesContaining(const std::string& needle);

}  // namespace test_support
