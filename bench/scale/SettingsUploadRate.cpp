// Section "settings_upload_rate": fifteen devices (a full device pool)
// uploading 200 KiB files at once to the real vortan-sync, with a small
// settings file and with one grown to its bound by the devices' saves
// (each device's saves at their 1 MiB limit: about 15 MiB of "config.cfg").
// Every device uploads for a fixed time; a stored file is deleted once its
// upload is answered, so the disk holds little whatever the rate. Each
// kind runs twice on a fresh server, in the order small, grown, grown,
// small, so that a machine growing busier or quieter weighs on both alike.
// Printed: each run's rate in files a second, the settings file's size,
// and the grown kind's mean rate as a share of the small kind's.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ScaleSections.h"
#include "ServerRuns.h"
#include "app/EndToEndSupport.h"
#include "support/FreeLoopbackPort.h"
#include "support/ServerProcess.h"

namespace scale_bench {
namespace {

using namespace end_to_end;

constexpr int kDevices = 15;
constexpr size_t kFileBytes = 200 * 1024;
constexpr size_t kSaveBytes = 1024 * 1024;
constexpr auto kUploadTime = std::chrono::seconds(10);

std::string DeviceName(int index) {
    return "Phone " + std::to_string(index);
}

std::string DeviceMac(int index) {
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:00:00:00:32:%02x", index);
    return mac;
}

struct RateFigures {
    double filesPerSecond = -1;
    double settingsMiB = 0;
};

RateFigures MeasureRate(const CScratchFolder& scratch, const std::string& name, bool grown) {
    const std::string home = scratch.Home(name);
    test_support::CServerProcess server;
    if (!server.Start(home, test_support::FreeLoopbackPort(), 60000)) {
        std::printf("  the server did not start\n");
        return RateFigures();
    }
    std::vector<std::unique_ptr<CDeviceTestClient>> devices;
    const std::string save = std::string(kDeclaration) + "<Root><Save name=\"game\" value=\"" +
                             std::string(kSaveBytes, 'v') + "\"/></Root>";
    for (int i = 0; i < kDevices; ++i) {
        devices.push_back(std::make_unique<CDeviceTestClient>(60000));
        if (Pair(*devices.back(), server.Port(), utf8_to_utf16(DeviceName(i)), DeviceMac(i),
                 server.Pin()) != 0) {
            std::printf("  device %d could not pair\n", i);
            return RateFigures();
        }
        DeviceMessage reply;
        if (grown && (!devices.back()->Request(eSetSaves, save, &reply) || reply.code != 0)) {
            std::printf("  device %d could not save\n", i);
            return RateFigures();
        }
    }
    RateFigures figures;
    figures.settingsMiB = boost::filesystem::file_size(home + "config.cfg") / (1024.0 * 1024.0);

    std::vector<std::string> files;
    std::vector<std::string> digests;
    for (int i = 0; i < kDevices; ++i) {
        files.push_back(Pattern(kFileBytes, static_cast<unsigned>(i + 1)));
        digests.push_back(Digest(files.back()));
    }
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<long> uploaded{0};
    std::atomic<bool> failed{false};
    Clock::time_point deadline;
    std::vector<std::thread> threads;
    for (int i = 0; i < kDevices; ++i) {
        threads.emplace_back([&, i] {
            const fs::path photos = Storage(home) / DeviceName(i) / "Photo";
            ready.fetch_add(1);
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int n = 0; Clock::now() < deadline; ++n) {
                const std::string name = "IMG_" + std::to_string(n) + ".JPG";
                if (Upload(*devices[i], name, kPhotoFile, files[i], digests[i]) != 0) {
                    failed.store(true);
                    return;
                }
                uploaded.fetch_add(1);
                ::unlink((photos / name).c_str());
            }
        });
    }
    while (ready.load() < kDevices) {
        std::this_thread::yield();
    }
    const Clock::time_point start = Clock::now();
    deadline = start + kUploadTime;
    go.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double seconds = SecondsSince(start);
    if (failed.load()) {
        std::printf("  an upload failed\n");
        return RateFigures();
    }
    figures.filesPerSecond = uploaded.load() / seconds;
    return figures;
}

void SettingsUploadRate(const ScaleContext&) {
    CScratchFolder scratch;
    if (!scratch.IsValid()) {
        std::printf("  no scratch folder could be made\n");
        return;
    }
    double sum[2] = {0, 0};
    const bool kOrder[] = {false, true, true, false};
    for (size_t run = 0; run < sizeof kOrder / sizeof kOrder[0]; ++run) {
        const bool grown = kOrder[run];
        const RateFigures figures =
            MeasureRate(scratch, (grown ? "grown-" : "small-") + std::to_string(run), grown);
        if (figures.filesPerSecond < 0) {
            return;
        }
        std::printf("  %d devices uploading %zu KiB files for %lld s, %s settings file (%.3f MiB): "
                    "%.0f files/s\n",
                    kDevices, kFileBytes / 1024, static_cast<long long>(kUploadTime.count()),
                    grown ? "grown" : "small", figures.settingsMiB, figures.filesPerSecond);
        std::fflush(stdout);
        sum[grown ? 1 : 0] += figures.filesPerSecond;
    }
    std::printf("  grown/small %.2f (mean rates %.0f and %.0f files/s)\n",
                sum[0] > 0 ? sum[1] / sum[0] : 0.0, sum[1] / 2, sum[0] / 2);
}

}  // namespace

VORTAN_SCALE_SECTION("settings_upload_rate", SettingsUploadRate);

}  // namespace scale_bench
