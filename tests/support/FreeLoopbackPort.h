#pragma once
// A port for a server under test.

namespace test_support {

// A TCP and UDP port that nothing on this machine held a moment ago; 0 when
// none could be had. It is drawn at random from below the kernel's range
// for outgoing connections: a port from that range (what binding port 0
// gives) can be taken by the client socket of a suite running beside this
// one between the probe and the server's own bind. Another process may
// still take it, so a server's own report of its port is what a test
// connects to where it has one.
unsigned FreeLoopbackPort();

}  // namespace test_support
