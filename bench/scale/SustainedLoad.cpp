// Section "sustained-load": the real vortan-sync on loopback under a long
// mixed load, and its memory during and after it. Twelve phones upload
// (sessions of a file-list check, uploads, some cut halfway and resumed on
// a new connection, and a completed sync), three browse (the whole list,
// the new-file count, thumbnails and whole files of what the others
// stored). Every minute it prints the server's anonymous memory (what the
// heaps, the thread stacks and the buffers hold; smaps_rollup "Anonymous")
// and its resident size beside their idle values; then the range and the
// trend (the slope of the least-squares line) of the anonymous memory from
// the fifth minute on (a third of the run for shorter runs), both sizes
// once the load has ended, and the anonymous regions of 4 MiB and more with
// what each holds.
//
// The run lasts VORTAN_SCALE_LOAD_MINUTES minutes (3 unless set; 60 for
// the hour-long run). The phones upload about six files a second between
// them, of 32 KiB to 4 MiB (about 12 MB/s), every fourth a real JPEG so
// that thumbnails are made; each keeps only its newest 400 stored files (the
// bench deletes older ones, as a user clearing space would), so the disk
// holds a few gigabytes however long the run. Each browser looks at the
// whole list, the count and four pictures or files every two seconds.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "ScaleSections.h"
#include "ScaleSupport.h"
#include "ServerRuns.h"
#include "app/EndToEndSupport.h"
#include "foundation/TextHelpers.h"
#include "protocol/CommandId.h"
#include "server/ConnType.h"
#include "store/MediaFileType.h"
#include "support/DeviceTestClient.h"
#include "support/ServerProcess.h"

namespace fs = boost::filesystem;

namespace scale_bench {
namespace {

using end_to_end::kDate;
using end_to_end::kDeclaration;

constexpr int kUploaders = 12;
constexpr int kBrowsers = 3;
constexpr int kFilesPerSession = 24;
// Every this many files one upload is cut halfway and resumed.
constexpr int kCutEvery = 9;
constexpr size_t kKeptFilesPerPhone = 400;
constexpr int kSampleSeconds = 5;
// Each phone starts a file every this often, each browser a round.
constexpr auto kUploadPace = std::chrono::milliseconds(2000);
constexpr auto kBrowsePace = std::chrono::milliseconds(2000);

int LoadMinutes() {
    const char* text = std::getenv("VORTAN_SCALE_LOAD_MINUTES");
    const int minutes = text == nullptr ? 0 : std::atoi(text);
    return minutes > 0 ? minutes : 3;
}

std::string PhoneName(int index) { return "Load Phone " + std::to_string(index); }

std::string PhoneMac(int index, int kind) {
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:00:00:%02x:32:%02x", kind, index);
    return mac;
}

// A photo the rendition process can decode: a gradient, a few hundred KiB.
std::string MakeJpeg() {
    cv::Mat picture(1200, 1600, CV_8UC3);
    for (int y = 0; y < picture.rows; ++y) {
        for (int x = 0; x < picture.cols; ++x) {
            picture.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x), static_cast<uchar>(y),
                                                    static_cast<uchar>((x * y) >> 8));
        }
    }
    std::vector<uchar> bytes;
    cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_QUALITY, 95});
    return std::string(bytes.begin(), bytes.end());
}

// What the load shares between its threads.
struct LoadState {
    std::atomic<bool> stop{false};
    std::atomic<long long> files{0};
    std::atomic<long long> bytes{0};
    std::atomic<long long> cuts{0};
    std::atomic<long long> failures{0};
    std::atomic<long long> listings{0};
    std::atomic<long long> fetches{0};
    std::string jpeg;
    fs::path storage;
    uint16_t port = 0;
    std::string pin;
    // What the first failures were, for the record.
    std::mutex failureMutex;
    std::vector<std::string> failureReasons;
    // Stored files the browsers may fetch: owner MAC and path in the folder.
    std::mutex storedMutex;
    std::vector<std::pair<std::string, std::string>> stored;
};

// A request that failed while the load runs (one cut short by the end of
// the run is none).
void Failed(LoadState& state, const std::string& what) {
    if (state.stop.load()) {
        return;
    }
    ++state.failures;
    std::lock_guard<std::mutex> lock(state.failureMutex);
    if (state.failureReasons.size() < 5) {
        state.failureReasons.push_back(what);
    }
}

std::string FileBytes(const LoadState& state, std::mt19937& random, long long serial) {
    const size_t size = std::uniform_int_distribution<size_t>(32 * 1024, 4 * 1024 * 1024)(random);
    std::string bytes = serial % 4 == 0 ? state.jpeg : std::string();
    const size_t pattern = bytes.size() < size ? size - bytes.size() : 64;
    unsigned long long x = 0x9E3779B97F4A7C15ULL ^ static_cast<unsigned long long>(serial);
    bytes.reserve(bytes.size() + pattern);
    for (size_t i = 0; i < pattern; ++i) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        bytes.push_back(static_cast<char>(x >> 56));
    }
    return bytes;
}

std::string CheckListBody(const std::vector<std::string>& names) {
    std::string body = std::string(kDeclaration) + "<Root><FileList>";
    for (const std::string& name : names) {
        body += "<File absolutepath=\"/" + name + "\" relativepath=\"" + name +
                "\" lastmoddate=\"" + kDate + "\" filetype=\"1\" lastreceivedbyte=\"0\"/>";
    }
    return body + "</FileList></Root>";
}

// Pairs a device's connection of `type`; until the server has noticed that
// the device's last connection went, that one still holds its place.
// Bounded: about ten seconds.
bool PairWithRetries(test_support::CDeviceTestClient& device, const LoadState& state, int type,
                     const std::string& name, const std::string& mac, const std::string& source) {
    for (int attempt = 0; attempt < 100 && !state.stop.load(); ++attempt) {
        if (end_to_end::Pair(device, state.port, utf8_to_utf16(name), mac, state.pin, type,
                             source) == 0) {
            return true;
        }
        device.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool PairPhone(test_support::CDeviceTestClient& phone, const LoadState& state, int index) {
    return PairWithRetries(phone, state, eConnSync, PhoneName(index), PhoneMac(index, 1),
                           "127.0.9." + std::to_string(index + 1));
}

// One upload; a cut one sends half its bytes, drops the connection and
// resumes from the offset the server reports on a new one. True when the
// file was stored.
bool UploadOne(test_support::CDeviceTestClient& phone, LoadState& state, int index,
               const std::string& name, const std::string& bytes, bool cut) {
    const std::string hash = end_to_end::Digest(bytes);
    if (!cut) {
        return end_to_end::Upload(phone, name, kPhotoFile, bytes, hash) == 0;
    }
    const size_t half = bytes.size() / 2;
    (void)phone.Send(eRecvMediaFile, end_to_end::TransferBody(name, kPhotoFile,
                                                              std::to_string(bytes.size()), hash, 0));
    (void)phone.SendRaw(bytes.data(), half);
    phone.Close();
    ++state.cuts;
    if (!PairPhone(phone, state, index)) {
        return false;
    }
    test_support::DeviceMessage reply;
    if (!phone.Request(eCheckMediaFilesList, CheckListBody({name}), &reply) || reply.code != 0) {
        return false;
    }
    const std::string offsetText = test_support::CDeviceTestClient::ReadAttribute(
        reply.body, "FileList.File", "lastreceivedbyte");
    const unsigned long long offset = offsetText.empty() ? 0 : std::stoull(offsetText);
    if (offset > bytes.size()) {
        return false;
    }
    return end_to_end::Upload(phone, name, kPhotoFile, bytes.substr(static_cast<size_t>(offset)),
                              hash, offset) == 0;
}

void Uploader(LoadState& state, int index) {
    std::mt19937 random(static_cast<unsigned>(index * 7919 + 1));
    test_support::CDeviceTestClient phone(60000);
    std::deque<std::string> kept;
    long long serial = 0;
    const fs::path photo = state.storage / PhoneName(index) / "Photo";
    Clock::time_point next = Clock::now();
    while (!state.stop.load()) {
        if (!PairPhone(phone, state, index)) {
            Failed(state, "a phone could not pair");
            continue;
        }
        std::vector<std::string> names;
        for (int i = 0; i < kFilesPerSession; ++i) {
            names.push_back("DCIM/100APPLE/IMG_" + std::to_string(serial + i) + ".JPG");
        }
        test_support::DeviceMessage reply;
        if (!phone.Request(eCheckMediaFilesList, CheckListBody(names), &reply) || reply.code != 0) {
            Failed(state, "a check list got no answer");
            continue;
        }
        for (const std::string& name : names) {
            next += kUploadPace;
            while (!state.stop.load() && Clock::now() < next) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (state.stop.load()) {
                break;
            }
            const std::string bytes = FileBytes(state, random, index * 100000000LL + serial);
            const bool cut = ++serial % kCutEvery == 0;
            if (!UploadOne(phone, state, index, name, bytes, cut)) {
                Failed(state, "an upload of " + name + " failed" + (cut ? " (cut)" : ""));
                phone.Close();
                break;
            }
            ++state.files;
            state.bytes += static_cast<long long>(bytes.size());
            kept.push_back(name);
            {
                std::lock_guard<std::mutex> lock(state.storedMutex);
                state.stored.emplace_back(PhoneMac(index, 1), name);
            }
            if (kept.size() > kKeptFilesPerPhone) {
                boost::system::error_code ignored;
                fs::remove(photo / kept.front(), ignored);
                kept.pop_front();
            }
        }
        if (phone.IsConnected()) {
            (void)end_to_end::CompleteSync(phone, kDate);
            phone.Close();
        }
    }
}

// A fetched file or rendition: its header, then its bytes.
bool Fetch(test_support::CDeviceTestClient& viewer, const std::string& mac,
           const std::string& name, int scale) {
    const std::string body = std::string(kDeclaration) + "<Root><FileExt ownermac=\"" + mac +
                             "\" relativepath=\"" + name + "\" filetype=\"1\" lastmoddate=\"" +
                             kDate + "\" lastreceivedbyte=\"0\"/><FileScaleType type=\"" +
                             std::to_string(scale) + "\"/></Root>";
    test_support::DeviceMessage reply;
    if (!viewer.Request(eGetMediaFile, body, &reply)) {
        return false;
    }
    const std::string size =
        test_support::CDeviceTestClient::ReadAttribute(reply.body, "TransferInfo", "packetsize");
    if (reply.code != 0 || size.empty()) {
        return reply.code > 0;  // a file deleted meanwhile, or no rendition
    }
    const size_t bytes = static_cast<size_t>(std::stoull(size));
    return viewer.ReadRaw(bytes).size() == bytes;
}

void Browser(LoadState& state, int index) {
    std::mt19937 random(static_cast<unsigned>(index * 104729 + 3));
    test_support::CDeviceTestClient viewer(60000);
    while (!state.stop.load()) {
        test_support::DeviceMessage reply;
        if (!PairWithRetries(viewer, state, eConnBrowse, "Load Viewer " + std::to_string(index),
                        PhoneMac(index, 2), "127.0.10." + std::to_string(index + 1))) {
            Failed(state, "a viewer could not pair");
            continue;
        }
        // A browsing session: the list, the count, then a few pictures.
        for (int round = 0; round < 20 && !state.stop.load(); ++round) {
            const std::string list = std::string(kDeclaration) +
                                     "<Root><FileListInfo mac=\"\" filetypes=\"-1\"/></Root>";
            if (!viewer.Request(eGetMediaFileList, list, &reply) || reply.code != 0 ||
                !viewer.Request(eCountNewFiles, "", &reply)) {
                Failed(state, "a list or count got no answer");
                break;
            }
            ++state.listings;
            for (int f = 0; f < 4; ++f) {
                std::pair<std::string, std::string> file;
                {
                    std::lock_guard<std::mutex> lock(state.storedMutex);
                    if (state.stored.empty()) {
                        break;
                    }
                    file = state.stored[std::uniform_int_distribution<size_t>(
                        0, state.stored.size() - 1)(random)];
                }
                if (!Fetch(viewer, file.first, file.second, f % 2 == 0 ? 0 : 2)) {
                    Failed(state, "a fetch of " + file.second + " failed");
                    break;
                }
                ++state.fetches;
            }
            for (const Clock::time_point until = Clock::now() + kBrowsePace;
                 !state.stop.load() && Clock::now() < until;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        viewer.Close();
    }
}

struct Sample {
    double seconds;
    long anonymousKib;
};

// The samples from minute `from` on: their range and mean, and the slope of
// their least-squares line, so that "flat" is a figure.
void PrintTrend(const std::vector<Sample>& samples, double from) {
    double n = 0;
    double sumT = 0;
    double sumA = 0;
    double sumTT = 0;
    double sumTA = 0;
    long low = 0;
    long high = 0;
    for (const Sample& sample : samples) {
        if (sample.seconds < from * 60) {
            continue;
        }
        const double t = sample.seconds / 60;
        const double a = sample.anonymousKib / 1024.0;
        low = n == 0 ? sample.anonymousKib : std::min(low, sample.anonymousKib);
        high = n == 0 ? sample.anonymousKib : std::max(high, sample.anonymousKib);
        n += 1;
        sumT += t;
        sumA += a;
        sumTT += t * t;
        sumTA += t * a;
    }
    if (n < 2) {
        return;
    }
    const double slope = (n * sumTA - sumT * sumA) / (n * sumTT - sumT * sumT);
    std::printf("  during the load from minute %.1f on (%d samples): anonymous %.1f to %.1f MiB, "
                "mean %.1f, trend %+.2f MiB a minute\n",
                from, static_cast<int>(n), low / 1024.0, high / 1024.0, sumA / n, slope);
}

// The anonymous mappings of 4 MiB and more: their size, what is resident
// and anonymous in them, and their name (none for the heaps the allocator
// maps for its threads, "[heap]" for the main one).
void PrintLargeAnonymousRegions(int pid) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    std::string region;
    long size = 0;
    long anonymous = 0;
    std::vector<std::string> printed;
    // A region's first line is its address range; its fields follow.
    const auto finish = [&] {
        if (!region.empty() && anonymous >= 4 * 1024) {
            char text[256];
            std::snprintf(text, sizeof text, "      %-40s size %7.1f MiB, anonymous %6.1f MiB",
                          region.c_str(), size / 1024.0, anonymous / 1024.0);
            printed.push_back(text);
        }
    };
    while (std::getline(smaps, line)) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (first.find('-') != std::string::npos && first.back() != ':') {
            finish();
            std::string perms, offset, device, inode, name;
            fields >> perms >> offset >> device >> inode;
            std::getline(fields, name);
            name.erase(0, name.find_first_not_of(' '));
            region = first + (name.empty() ? "" : " " + name);
            size = 0;
            anonymous = 0;
        } else if (first == "Size:") {
            fields >> size;
        } else if (first == "Anonymous:") {
            fields >> anonymous;
        }
    }
    finish();
    std::cout << "    anonymous regions of 4 MiB and more: " << printed.size() << "\n";
    for (const std::string& text : printed) {
        std::cout << text << "\n";
    }
}

// One run whatever the sizes asked for: the library is what its phones upload.
void SustainedLoad(const ScaleContext& /*context*/) {
    const int minutes = LoadMinutes();
    CScratchFolder scratch;
    if (!scratch.IsValid()) {
        std::printf("  no scratch folder could be made\n");
        return;
    }
    const std::string home = scratch.Home("load");
    test_support::CServerProcess server;
    if (!StartServer(server, home)) {
        std::cout << "  vortan-sync did not start in " << home << "\n";
        return;
    }
    LoadState state;
    state.jpeg = MakeJpeg();
    state.storage = end_to_end::Storage(home);
    state.port = server.Port();
    state.pin = server.Pin();
    const long idleAnon = server.AnonymousKib();
    const long idleResident = SettledResidentKib(server);
    std::printf("  %d minutes, %d phones uploading and %d browsing; idle: anonymous %.1f MiB, "
                "resident %.1f MiB\n",
                minutes, kUploaders, kBrowsers, idleAnon / 1024.0, idleResident / 1024.0);
    std::fflush(stdout);

    std::vector<std::thread> threads;
    for (int i = 0; i < kUploaders; ++i) {
        threads.emplace_back(Uploader, std::ref(state), i);
    }
    for (int i = 0; i < kBrowsers; ++i) {
        threads.emplace_back(Browser, std::ref(state), i);
    }
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::minutes(minutes);
    long peakAnon = idleAnon;
    int printedMinute = 0;
    std::vector<Sample> samples;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::seconds(kSampleSeconds));
        const long anon = server.AnonymousKib();
        peakAnon = std::max(peakAnon, anon);
        const double seconds = SecondsSince(start);
        samples.push_back(Sample{seconds, anon});
        const int minute = static_cast<int>(seconds / 60);
        if (minute > printedMinute) {
            printedMinute = minute;
            std::printf("    minute %3d: anonymous %6.1f MiB (idle %+6.1f), resident %6.1f MiB; "
                        "%lld files, %.2f GB, %lld cut and resumed, %lld lists, %lld fetches, "
                        "%lld failed\n",
                        minute, anon / 1024.0, (anon - idleAnon) / 1024.0,
                        server.ResidentKib() / 1024.0, state.files.load(), state.bytes.load() / 1e9,
                        state.cuts.load(), state.listings.load(), state.fetches.load(),
                        state.failures.load());
            std::fflush(stdout);
        }
    }
    state.stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    PrintTrend(samples, std::min(5.0, minutes / 3.0));
    // Once every connection has gone, the server holds what it keeps.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const long afterAnon = server.AnonymousKib();
    const long afterResident = SettledResidentKib(server);
    std::printf("  after the load (30 s): anonymous %.1f MiB (idle %+.1f, peak %.1f), resident "
                "%.1f MiB (idle %+.1f)\n",
                afterAnon / 1024.0, (afterAnon - idleAnon) / 1024.0, peakAnon / 1024.0,
                afterResident / 1024.0, (afterResident - idleResident) / 1024.0);
    for (const std::string& reason : state.failureReasons) {
        std::cout << "    failed: " << reason << "\n";
    }
    PrintLargeAnonymousRegions(server.Pid());
    std::fflush(stdout);
    (void)server.Terminate(30000);
}

}  // namespace

VORTAN_SCALE_SECTION("sustained-load", SustainedLoad);

}  // namespace scale_bench
