#pragma once
// What the tests of the running vortan-sync executable share: a fresh home
// folder per server, pairing a device, the upload messages with their raw
// bytes, the administration client's view of the server state, and reading
// stored files back.

#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "foundation/AppPaths.h"
#include "foundation/Sha256.h"
#include "foundation/TextHelpers.h"
#include "protocol/CommandId.h"
#include "server/ConnType.h"
#include "server/ServerState.h"
#include "store/MediaFileType.h"
#include "support/Deadline.h"
#include "support/DeviceTestClient.h"
#include "support/FileContents.h"

namespace end_to_end {

namespace fs = boost::filesystem;
using test_support::CDeviceTestClient;
using test_support::DeviceMessage;

// Under AddressSanitizer freed memory sits in quarantine and under
// ThreadSanitizer every allocation carries shadow memory, so resident
// memory says nothing about bounds or leaks there: memory figures are
// printed but not asserted, and loads are made smaller.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif

inline const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
inline const char kDate[] = "2024-01-31 12:34:56";

// True when `predicate` holds within DeadlineMs(`timeoutMs`) (checked every
// 20 ms, and once more at the deadline).
template <typename Predicate>
bool Eventually(Predicate predicate, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(test_support::DeadlineMs(timeoutMs));
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return predicate();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline std::string Digest(const std::string& bytes) {
    return Sha256Hex(bytes.data(), bytes.size());
}

// Bytes that differ from file to file (`seed`) and from piece to piece, so
// a piece written twice, skipped or swapped changes the digest.
inline std::string Pattern(size_t count, unsigned seed = 0) {
    std::string bytes(count, '\0');
    unsigned long long state = 0x9E3779B97F4A7C15ULL ^ (seed * 0x100000001B3ULL);
    for (size_t i = 0; i < count; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        bytes[i] = static_cast<char>(state >> 56);
    }
    return bytes;
}

inline std::string ReadFile(const fs::path& file) { return test_support::ReadWholeFile(file); }

// A fresh application folder for one server below the test's own, with
// the storage folder already made (as after a first start).
inline std::string MakeHome(const std::string& name) {
    const std::string home = ApplicationFolder() + name + "/";
    boost::system::error_code ignored;
    fs::remove_all(home, ignored);
    fs::create_directories(home + "VORTANSyncStorage");
    return home;
}

inline fs::path Storage(const std::string& home) { return fs::path(home) / "VORTANSyncStorage"; }

// Connects (from `source`, a loopback address, when given), hand-shakes as
// `type` and authorises; the authorisation code, or -1 when any step got no
// answer.
inline int Pair(CDeviceTestClient& device, uint16_t port, const std::wstring& name,
                const std::string& mac, const std::string& pin, int type = eConnSync,
                const std::string& source = std::string()) {
    DeviceMessage reply;
    if (!device.Connect(port, source) || !device.Handshake(type, &reply) || reply.code != 0) {
        return -1;
    }
    if (!device.Authorise(name, mac, pin, &reply)) {
        return -1;
    }
    return reply.code;
}

// Pairs again after a connection of the same device went away: until the
// server has noticed, the old sync connection still holds the device's
// place (2005). Bounded: about five seconds.
inline int PairAgain(CDeviceTestClient& device, uint16_t port, const std::wstring& name,
                     const std::string& mac, const std::string& pin) {
    int code = -1;
    for (int attempt = 0; attempt < 50; ++attempt) {
        code = Pair(device, port, name, mac, pin);
        if (code == 0) {
            return 0;
        }
        device.Close();
        ::usleep(100 * 1000);
    }
    return code;
}

inline std::string FileListBody(const std::string& relative, int type,
                                const char* date = kDate) {
    return std::string(kDeclaration) + "<Root><FileList><File absolutepath=\"/DCIM/" + relative +
           "\" relativepath=\"" + relative + "\" lastmoddate=\"" + date + "\" filetype=\"" +
           std::to_string(type) + "\" lastreceivedbyte=\"0\"/></FileList></Root>";
}

// A check list (2004) of about `bytes` bytes, all of it new to the server:
// "DCIM/100APPLE/<prefix><n>.JPG" for n from 0.
inline std::string NewFilesCheckList(size_t bytes, const std::string& prefix) {
    std::string body = std::string(kDeclaration) + "<Root><FileList>";
    for (size_t i = 0; body.size() < bytes; ++i) {
        const std::string name = "DCIM/100APPLE/" + prefix + std::to_string(i) + ".JPG";
        body += "<File absolutepath=\"/" + name + "\" relativepath=\"" + name +
                "\" lastmoddate=\"" + kDate + "\" filetype=\"1\" lastreceivedbyte=\"0\"/>";
    }
    return body + "</FileList></Root>";
}

// The body of a save request (2100) or look-up (2101); `value` is written
// as given, so tests can send what needs escaping.
inline std::string SaveBody(const std::string& name, const std::string& value) {
    return std::string(kDeclaration) + "<Root><Save name=\"" + name + "\" value=\"" + value +
           "\"/></Root>";
}

// The 2005 body of a file last modified at `date`; `size` is written as
// given so tests can announce sizes that no integer of the server holds.
inline std::string TransferBody(const std::string& relative, int type, const std::string& size,
                                const std::string& hash, unsigned long long offset,
                                const char* date = kDate) {
    return std::string(kDeclaration) + "<Root><TransferInfo hash=\"" + hash + "\" packetsize=\"" +
           size + "\"/><File relativepath=\"" + relative + "\" lastmoddate=\"" + date +
           "\" filetype=\"" + std::to_string(type) + "\" lastreceivedbyte=\"" +
           std::to_string(offset) + "\"/></Root>";
}

// The resume offset the server reports for one file in its 2004 reply;
// -1 when the reply did not come or does not list the file.
inline long long ReportedOffset(CDeviceTestClient& device, const std::string& relative,
                                int type) {
    DeviceMessage reply;
    if (!device.Request(eCheckMediaFilesList, FileListBody(relative, type), &reply) ||
        reply.code != 0) {
        return -1;
    }
    const std::string offset = CDeviceTestClient::ReadAttribute(reply.body, "FileList.File",
                                                                "lastreceivedbyte");
    return offset.empty() ? -1 : std::stoll(offset);
}

// One 2005 carrying `bytes` (the rest of the file after `offset`) of a
// file whose whole digest is `hash`, last modified at `date`; the reply
// code, -1 when none came.
inline int Upload(CDeviceTestClient& device, const std::string& relative, int type,
                  const std::string& bytes, const std::string& hash,
                  unsigned long long offset = 0, const char* date = kDate) {
    if (!device.Send(eRecvMediaFile, TransferBody(relative, type, std::to_string(bytes.size()),
                                                  hash, offset, date)) ||
        !device.SendRaw(bytes.data(), bytes.size())) {
        return -1;
    }
    DeviceMessage reply;
    return device.ReadReply(&reply) ? reply.code : -1;
}

// A 2005 announcing `size` bytes, answered before any byte is sent: the
// refusals that come before the transfer (no space, bad path) close the
// connection, and bytes still on their way would turn the close into a
// reset that loses the reply. The reply code, -1 when none came.
inline int AnnounceUpload(CDeviceTestClient& device, const std::string& relative, int type,
                          const std::string& size) {
    DeviceMessage reply;
    return device.Request(eRecvMediaFile, TransferBody(relative, type, size, std::string(64, 'a'), 0),
                          &reply)
               ? reply.code
               : -1;
}

// The device's report that its sync is complete (2006) with `date`
// ("%Y-%m-%d %H:%M:%S"); the reply code, -1 when none came.
inline int CompleteSync(CDeviceTestClient& device, const std::string& date) {
    DeviceMessage reply;
    return device.Request(eSyncIsCompleted,
                          std::string(kDeclaration) + "<Root><SyncDate date=\"" + date +
                              "\"/></Root>",
                          &reply)
               ? reply.code
               : -1;
}

// The server state as an administration client reads it (2200); -1 when
// no answer came.
inline int ServerStatus(uint16_t port) {
    CDeviceTestClient admin;
    DeviceMessage reply;
    if (!admin.Connect(port) || !admin.Handshake(eConnGui, &reply) || reply.code != 0 ||
        !admin.Request(eGetPreferences, "", &reply) || reply.code != 0) {
        return -1;
    }
    const std::string status = CDeviceTestClient::ReadAttribute(reply.body, "Preferences", "status");
    return status.empty() ? -1 : std::stoi(status);
}

// True when a fresh sync client still gets its handshake answered with 0.
inline bool FreshHandshakeWorks(uint16_t port) {
    CDeviceTestClient probe;
    DeviceMessage reply;
    return probe.Connect(port) && probe.Handshake(eConnSync, &reply) && reply.code == 0;
}

}  // namespace end_to_end
