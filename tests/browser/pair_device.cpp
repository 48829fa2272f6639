// pair_device PORT PIN NAME MAC [SOURCE]: pairs one device with a running
// server the way a phone does (handshake as a sync connection, then
// authorisation with the PIN), for the browser test, which reads the PIN
// off the web page. SOURCE is the loopback address to connect from. Prints
// the authorisation's result code and, on the next line, the text beside
// it, as a phone would show it; exit status 0 when the code was 0.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/TextHelpers.h"
#include "server/ConnType.h"
#include "support/DeviceTestClient.h"

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: pair_device PORT PIN NAME MAC [SOURCE]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "pair_device: bad port %s\n", argv[1]);
        return 2;
    }
    test_support::CDeviceTestClient device;
    test_support::DeviceMessage reply;
    if (!device.Connect(static_cast<uint16_t>(port), argc == 6 ? argv[5] : "") || !device.Handshake(eConnSync, &reply) ||
        reply.code != 0) {
        std::fprintf(stderr, "pair_device: the handshake failed (code %d)\n", reply.code);
        return 1;
    }
    if (!device.Authorise(utf8_to_utf16(argv[3]), argv[4], argv[2], &reply)) {
        std::fprintf(stderr, "pair_device: no answer to the authorisation\n");
        return 1;
    }
    // The reply's text="..." attribute (it holds no quote of its own).
    std::string text;
    const std::string::size_type start = reply.body.find("text=\"");
    if (start != std::string::npos) {
        const std::string::size_type from = start + 6;
        text = reply.body.substr(from, reply.body.find('"', from) - from);
    }
    std::printf("%d\n%s\n", reply.code, text.c_str());
    return reply.code == 0 ? 0 : 1;
}
