// The memory a phone's long file list costs the running vortan-sync: a
// check list of 200,000 entries alone, and three long lists at once,
// answered whole,
// with the server's peak over idle (read from /proc) within its bound and
// its resident memory back near idle afterwards.
//
// Prints one line of figures, "LISTS: ...", for the record.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "support/ServerProcess.h"

namespace {

using namespace end_to_end;
using test_support::CServerProcess;

// Sanitizer builds keep the behaviour (lists answered whole, three at
// once) with fewer entries; their memory figures mean nothing.
constexpr size_t kEntries = kSanitizedBuild ? 20000 : 200000;
// The bound of every list read at once together, over idle.
constexpr long kPeakBoundKib = 512 * 1024;
// "Back near idle": what the allocator may keep besides the log and the
// settings that grew.
constexpr long kIdleSlackKib = 48 * 1024;
// A list reply of 200,000 entries takes a few seconds to make and send.
constexpr int kReplyTimeoutMs = 120000;

// A phone's camera roll as it lists it: long absolute paths, all new.
std::string CameraRollBody(size_t entries, const std::string& prefix) {
    std::string body = std::string(kDeclaration) + "<Root><FileList>";
    body.reserve(entries * 200);
    const std::string tail = std::string("\" lastmoddate=\"") + kDate +
                             "\" filetype=\"1\" lastreceivedbyte=\"0\"/>";
    std::string name;
    for (size_t i = 0; i < entries; ++i) {
        name.assign(prefix).append("IMG_2023").append(std::to_string(1000000 + i)).append(".jpg");
        body.append("<File absolutepath=\"/storage/emulated/0/DCIM/Camera/")
            .append(name)
            .append("\" relativepath=\"Camera/")
            .append(name)
            .append(tail);
    }
    return body + "</FileList></Root>";
}

size_t CountEntries(const std::string& reply) {
    size_t count = 0;
    for (size_t at = reply.find("<File "); at != std::string::npos;
         at = reply.find("<File ", at + 1)) {
        ++count;
    }
    return count;
}

class ListMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string home = MakeHome("lists");
        ASSERT_TRUE(m_server.Start(home, test_support::FreeLoopbackPort()));
    }

    // A paired phone of its own per index (one sync connection each).
    void PairPhone(CDeviceTestClient& phone, int index) {
        ASSERT_EQ(0, Pair(phone, m_server.Port(), L"Phone " + std::to_wstring(index),
                          "02:00:00:00:30:0" + std::to_string(index), m_server.Pin()));
    }

    // Resident memory once it has stopped moving.
    long SettledResidentKib() {
        long last = -1;
        long now = m_server.ResidentKib();
        for (int i = 0; i < 20 && now != last; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            last = now;
            now = m_server.ResidentKib();
        }
        return now;
    }

    CServerProcess m_server;
};

TEST_F(ListMemoryTest, ALongListStaysWithinItsBoundAndIsGivenBack) {
    CDeviceTestClient phone(kReplyTimeoutMs);
    PairPhone(phone, 1);
    const std::string body = CameraRollBody(kEntries, "");
    const long idle = SettledResidentKib();
    ASSERT_GT(idle, 0);
    ASSERT_TRUE(m_server.ResetPeakResident());

    DeviceMessage reply;
    ASSERT_TRUE(phone.Request(eCheckMediaFilesList, body, &reply));
    EXPECT_EQ(0, reply.code);
    EXPECT_EQ(kEntries, CountEntries(reply.body));
    const long peak = m_server.PeakResidentKib() - idle;
    long after = 0;
    const bool backDown = Eventually(
        [&] {
            after = m_server.ResidentKib() - idle;
            return after <= kIdleSlackKib;
        },
        5000);

    std::cout << "LISTS: entries=" << kEntries << " body_bytes=" << body.size()
              << " idle_rss_kib=" << idle << " peak_over_idle_kib=" << peak
              << " after_over_idle_kib=" << after << std::endl;
    if (!kSanitizedBuild) {
        EXPECT_LE(peak, kPeakBoundKib);
        EXPECT_TRUE(backDown) << "still " << after << " KiB over idle";
    }
    // The connection goes on: a short list is answered as before.
    ASSERT_TRUE(phone.Request(eCheckMediaFilesList, FileListBody("one.jpg", kPhotoFile), &reply));
    EXPECT_EQ(1u, CountEntries(reply.body));
}

TEST_F(ListMemoryTest, ThreeLongListsAtOnceShareTheBound) {
    constexpr int kPhones = 3;
    // Half as long each: two read at once already hold as much as the
    // single long list, and the run stays short.
    constexpr size_t kEntriesEach = kEntries / 2;
    std::vector<std::unique_ptr<CDeviceTestClient>> phones;
    for (int i = 0; i < kPhones; ++i) {
        phones.push_back(std::make_unique<CDeviceTestClient>(kReplyTimeoutMs));
        PairPhone(*phones.back(), i + 1);
    }
    std::vector<std::string> bodies;
    for (int i = 0; i < kPhones; ++i) {
        bodies.push_back(CameraRollBody(kEntriesEach, std::to_string(i) + "_"));
    }
    const long idle = SettledResidentKib();
    ASSERT_TRUE(m_server.ResetPeakResident());

    std::vector<size_t> answered(kPhones, 0);
    std::vector<std::thread> senders;
    for (int i = 0; i < kPhones; ++i) {
        senders.emplace_back([&, i] {
            DeviceMessage reply;
            if (phones[i]->Request(eCheckMediaFilesList, bodies[i], &reply) && reply.code == 0) {
                answered[i] = CountEntries(reply.body);
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    const long peak = m_server.PeakResidentKib() - idle;
    std::cout << "LISTS: phones=" << kPhones << " entries_each=" << kEntriesEach
              << " peak_over_idle_kib=" << peak << std::endl;
    EXPECT_EQ(std::vector<size_t>(kPhones, kEntriesEach), answered);
    if (!kSanitizedBuild) {
        EXPECT_LE(peak, kPeakBoundKib);
    }
}

}  // namespace
