/*
 * Starts the server under test, settles it and reads resident sizes. SettleServer follows a
 * successful StartServer, and SettledResidentKib then polls until readings steady. The own-process
 * readers take fields from /proc/self/status.
 */
#include "ScaleSupport.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/EndToEndSupport.h"
#include "protocol/CommandId.h"
#include "server/ConnType.h"
#include "support/DeviceTestClient.h"

namespace scale_bench {

bool StartServer(test_support::CServerProcess& server, const std::string& home) {
    // A large hash cache takes a while to load before the port opens.
    return server.Start(home, test_support::FreeLoopbackPort(), 600000);
}

bool SettleServer(test_support::CServerProcess& server) {
    test_support::CDeviceTestClient device(60000);
    if (end_to_end::Pair(device, server.Port(), L"Settler", "02:00:00:00:3f:3f", server.Pin(),
                         eConnSync) != 0) {
        return false;
    }
    test_support::DeviceMessage reply;
    // The list is 1536 × 1024 bytes, about 1.5 MiB, of names starting with IMG_. It succeeds only
    // with an answer whose code is 0.
    return device.Request(eCheckMediaFilesList, end_to_end::NewFilesCheckList(1536 * 1024, "IMG_"),
                          &reply) &&
           reply.code == 0;
}

long SettledResidentKib(test_support::CServerProcess& server) {
    long last = server.ResidentKib();
    // Bounded: 25 readings.
    for (int i = 0; i < 25; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long now = server.ResidentKib();
        // Two consecutive readings within 256 KiB count as settled. Otherwise, after 25 readings
        // of 200 ms (about 5 s), the last reading is returned.
        if (std::labs(now - last) < 256) {
            return now;
        }
        last = now;
    }
    return last;
}

long OwnResidentKib() { return test_support::ProcFileField("/proc/self/status", "VmRSS:"); }

long OwnPeakResidentKib() { return test_support::ProcFileField("/proc/self/status", "VmHWM:"); }

void ResetOwnPeakResident() {
    std::ofstream control("/proc/self/clear_refs");
    // On Linux, writing 5 to clear_refs resets VmHWM to the current VmRSS.
    control << "5";
}

}  // namespace scale_bench
