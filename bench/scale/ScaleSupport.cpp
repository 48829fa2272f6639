#include "ScaleSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include "foundation/TextHelpers.h"

namespace fs = boost::filesystem;

namespace scale_bench {
namespace {

long StatusField(const std::string& file, const std::string& name) {
    std::ifstream status(file);
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, name.size(), name) == 0) {
            return std::strtol(line.c_str() + name.size(), nullptr, 10);
        }
    }
    return -1;
}

}  // namespace

fs::path MakeScaleHome(const std::string& name) {
    std::string pattern = (fs::temp_directory_path() / ("vortan-scale-" + name + "-XXXXXX")).string();
    if (::mkdtemp(&pattern[0]) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    const fs::path home(pattern);
    fs::create_directories(home / "VORTANSyncStorage");
    return home;
}

void RemoveScaleHome(const fs::path& home) {
    boost::system::error_code ignored;
    fs::remove_all(home, ignored);
}

bool StartServer(test_support::CServerProcess& server, const fs::path& home) {
    // A large hash cache takes a while to load before the port opens.
    if (server.Start(home.string() + "/", test_support::FreeLoopbackPort(), 600000)) {
        return true;
    }
    std::cout << "  vortan-sync did not start in " << home << "\n";
    return false;
}

bool PairDevice(test_support::CDeviceTestClient& device, test_support::CServerProcess& server,
                int type, const std::string& name, const std::string& mac,
                const std::string& source) {
    test_support::DeviceMessage reply;
    return device.Connect(server.Port(), source) && device.Handshake(type, &reply) &&
           reply.code == 0 &&
           device.Authorise(utf8_to_utf16(name), mac, server.Pin(), &reply) && reply.code == 0;
}

bool SettleServer(test_support::CServerProcess& server) {
    test_support::CDeviceTestClient device(60000);
    if (!PairDevice(device, server, 1, "Settler", "02:00:00:00:3f:3f")) {
        return false;
    }
    std::string body = std::string(kXmlDeclaration) + "<Root><FileList>";
    for (int i = 0; body.size() < 1536 * 1024; ++i) {
        const std::string name = "DCIM/100APPLE/IMG_" + std::to_string(i) + ".JPG";
        body += "<File absolutepath=\"/" + name + "\" relativepath=\"" + name +
                "\" lastmoddate=\"2024-01-31 12:34:56\" filetype=\"1\" lastreceivedbyte=\"0\"/>";
    }
    body += "</FileList></Root>";
    test_support::DeviceMessage reply;
    return device.Request(2004, body, &reply) && reply.code == 0;
}

long SettledResidentKib(test_support::CServerProcess& server) {
    long last = server.ResidentKib();
    // Bounded: 25 readings.
    for (int i = 0; i < 25; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long now = server.ResidentKib();
        if (std::labs(now - last) < 256) {
            return now;
        }
        last = now;
    }
    return last;
}

long AnonymousKib(int pid) {
    return StatusField("/proc/" + std::to_string(pid) + "/smaps_rollup", "Anonymous:");
}

long OwnResidentKib() { return StatusField("/proc/self/status", "VmRSS:"); }

long OwnPeakResidentKib() { return StatusField("/proc/self/status", "VmHWM:"); }

void ResetOwnPeakResident() {
    std::ofstream control("/proc/self/clear_refs");
    control << "5";
}

}  // namespace scale_bench
