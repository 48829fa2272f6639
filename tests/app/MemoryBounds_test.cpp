// The memory a phone's long file list costs the running vortan-sync: a
// check list of 200,000 entries alone, three long lists at once, and the
// whole device pool sending lists of the largest size at once, answered
// whole, with the server's peak over idle (read from /proc) within its bound
// and its resident memory back near idle afterwards; and a message of the
// largest size made of tiny elements, refused before it becomes a tree.
//
// Prints lines of figures, "LISTS: ...", "ELEMENTS: ...", for the record.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "EndToEndSupport.h"
#include "foundation/ResultCodes.h"
#include "support/PictureBomb.h"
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

// A list of exactly `bytes` bytes: entries of `type` with relative paths of
// about a thousand characters (each one is held three times once read, two
// of them as wide text), the kind that costs the most memory, as long as
// `listed` allows, then blanks between the elements. Sets `entries`.
std::string PaddedListBody(size_t bytes, size_t listed, size_t* entries, int type = 1) {
    std::string folder;
    for (int level = 0; level < 4; ++level) {
        std::string name = "Pictures from the trip along the coast, day " + std::to_string(level);
        while (name.size() < 240) {
            name += " and more";
        }
        folder += name + "/";
    }
    std::string body = std::string(kDeclaration) + "<Root><FileList>";
    body.reserve(bytes);
    const std::string close = "</FileList></Root>";
    const std::string tail = std::string("\" lastmoddate=\"") + kDate + "\" filetype=\"" +
                             std::to_string(type) + "\" lastreceivedbyte=\"0\"/>";
    *entries = 0;
    for (;;) {
        const std::string name = "IMG_" + std::to_string(1000000 + *entries) + ".jpg";
        const std::string entry = "<File absolutepath=\"/DCIM/" + name + "\" relativepath=\"" +
                                  folder + name + tail;
        if (body.size() + entry.size() > listed || body.size() + entry.size() + close.size() > bytes) {
            break;
        }
        body += entry;
        ++*entries;
    }
    body.append(bytes - body.size() - close.size(), ' ');
    return body + close;
}

size_t CountOccurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

size_t CountEntries(const std::string& reply) {
    return CountOccurrences(reply, "<File ");
}

class MemoryBoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = MakeHome("memory");
        ASSERT_TRUE(m_server.Start(m_home, test_support::FreeLoopbackPort()));
    }

    static std::string PhoneMac(int index) { return "02:00:00:00:30:0" + std::to_string(index); }

    // A paired phone of its own per index (one connection of `type` each).
    void PairPhone(CDeviceTestClient& phone, int index, int type = eConnSync) {
        ASSERT_EQ(0, Pair(phone, m_server.Port(), L"Phone " + std::to_wstring(index),
                          PhoneMac(index), m_server.Pin(), type));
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

    std::string m_home;
    CServerProcess m_server;
};

TEST_F(MemoryBoundsTest, ALongListStaysWithinItsBoundAndIsGivenBack) {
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
    // A sanitizer's allocator keeps what was freed: there is nothing to
    // wait for, and a long wait would outlast the connection's silence limit.
    const bool backDown = Eventually(
        [&] {
            after = m_server.ResidentKib() - idle;
            return kSanitizedBuild || after <= kIdleSlackKib;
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

TEST_F(MemoryBoundsTest, ThreeLongListsAtOnceShareTheBound) {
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

TEST_F(MemoryBoundsTest, TheWholePoolSendingListsOfTheLargestSizeAtOnceSharesTheBound) {
    // Every device connection the server takes, each with a list of the
    // largest body a device may send: one of them entries all through, the
    // others mostly blanks, which cost as much to hold and little to read.
    constexpr int kPhones = 15;
    constexpr int kFull = 1;
    const size_t bodyBytes = kSanitizedBuild ? 8 * 1024 * 1024 : 64 * 1024 * 1024;
    size_t fullEntries = 0;
    size_t paddedEntries = 0;
    const std::string full = PaddedListBody(bodyBytes, bodyBytes, &fullEntries);
    const std::string padded = PaddedListBody(bodyBytes, 64 * 1024, &paddedEntries);
    std::vector<std::unique_ptr<CDeviceTestClient>> phones;
    for (int i = 0; i < kPhones; ++i) {
        phones.push_back(std::make_unique<CDeviceTestClient>(kReplyTimeoutMs));
        PairPhone(*phones.back(), i + 1);
    }
    const long idle = SettledResidentKib();
    ASSERT_TRUE(m_server.ResetPeakResident());
    const auto start = std::chrono::steady_clock::now();

    std::vector<size_t> answered(kPhones, 0);
    std::vector<std::thread> senders;
    for (int i = 0; i < kPhones; ++i) {
        senders.emplace_back([&, i] {
            DeviceMessage reply;
            if (phones[i]->Request(eCheckMediaFilesList, i < kFull ? full : padded, &reply) &&
                reply.code == 0) {
                answered[i] = CountEntries(reply.body);
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    const long peak = m_server.PeakResidentKib() - idle;
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count();
    const size_t waited = CountOccurrences(ReadFile(fs::path(m_home) / "VOZorerAvodAra.log"),
                                     "(command 2004) waits for memory");
    std::cout << "LISTS: phones=" << kPhones << " body_bytes=" << bodyBytes
              << " full_entries=" << fullEntries << " waited=" << waited
              << " peak_over_idle_kib=" << peak << " seconds=" << seconds << std::endl;
    std::vector<size_t> expected(kPhones, paddedEntries);
    std::fill(expected.begin(), expected.begin() + kFull, fullEntries);
    EXPECT_EQ(expected, answered);
    EXPECT_GE(waited, 1u);
    if (!kSanitizedBuild) {
        EXPECT_LE(peak, kPeakBoundKib);
    }
}

TEST_F(MemoryBoundsTest, ASyncFolderListOfTheLargestSizeIsHeldOnce) {
    // A device whose own list rules its Sync Folder (priority 0, stored
    // from its second authorisation) is answered what the server lacks.
    {
        CDeviceTestClient first;
        PairPhone(first, 1);
    }
    CDeviceTestClient phone(kReplyTimeoutMs);
    DeviceMessage reply;
    std::string authorisation =
        CDeviceTestClient::AuthorisationBody(L"Phone 1", PhoneMac(1), m_server.Pin());
    const std::string from = "priority=\"1\"";
    authorisation.replace(authorisation.find(from), from.size(), "priority=\"0\"");
    ASSERT_TRUE(Eventually(
        [&] {
            return phone.Connect(m_server.Port()) && phone.Handshake(eConnSync, &reply) &&
                   phone.Request(eAuthorise, authorisation, &reply) && reply.code == 0;
        },
        5000));
    const size_t bodyBytes = kSanitizedBuild ? 8 * 1024 * 1024 : 64 * 1024 * 1024;
    size_t entries = 0;
    const std::string body = PaddedListBody(bodyBytes, bodyBytes, &entries, kSyncFolderFile);
    const long idle = SettledResidentKib();
    ASSERT_TRUE(m_server.ResetPeakResident());

    ASSERT_TRUE(phone.Request(eBalanceFilesList, body, &reply));
    const long peak = m_server.PeakResidentKib() - idle;
    std::cout << "LISTS: sync_folder_entries=" << entries << " body_bytes=" << body.size()
              << " peak_over_idle_kib=" << peak << std::endl;
    EXPECT_EQ(0, reply.code);
    EXPECT_EQ(entries, CountOccurrences(reply.body, "<File "));
    if (!kSanitizedBuild) {
        EXPECT_LE(peak, kPeakBoundKib);
    }
}

TEST_F(MemoryBoundsTest, AMessageOfTheLargestSizeMadeOfTinyElementsIsRefusedBeforeItsTree) {
    CDeviceTestClient phone(kReplyTimeoutMs);
    PairPhone(phone, 1);
    const size_t bodyBytes = kSanitizedBuild ? 8 * 1024 * 1024 : 64 * 1024 * 1024;
    std::string body = std::string(kDeclaration) + "<Root><Save name=\"game\" value=\"3\"/>";
    const std::string close = "</Root>";
    body.reserve(bodyBytes);
    while (body.size() + 4 + close.size() <= bodyBytes) {
        body += "<a/>";
    }
    body += close;
    const long idle = SettledResidentKib();
    ASSERT_TRUE(m_server.ResetPeakResident());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(phone.Send(eSetSaves, body));
    EXPECT_TRUE(phone.WaitForServerClose(kReplyTimeoutMs));
    const long long milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count();
    const long peak = m_server.PeakResidentKib() - idle;
    std::cout << "ELEMENTS: body_bytes=" << body.size() << " peak_over_idle_kib=" << peak
              << " ms=" << milliseconds << std::endl;
    EXPECT_EQ(1u, CountOccurrences(ReadFile(fs::path(m_home) / "VOZorerAvodAra.log"),
                             "Incoming XML is refused: more than"));
    if (!kSanitizedBuild) {
        EXPECT_LE(peak, kPeakBoundKib);
    }
}

// The rendition request of a stored photo of phone 1 (1502); the reply
// code, and the picture's bytes when one came.
int FetchRendition(CDeviceTestClient& browser, const std::string& name, int scale,
                   std::string* picture = nullptr) {
    const std::string body = std::string(kDeclaration) + "<Root><FileExt ownermac=\"" +
                             "02:00:00:00:30:01" + "\" relativepath=\"" + name +
                             "\" filetype=\"1\" lastmoddate=\"" + kDate +
                             "\" lastreceivedbyte=\"0\"/><FileScaleType type=\"" +
                             std::to_string(scale) + "\"/></Root>";
    DeviceMessage reply;
    if (!browser.Request(eGetMediaFile, body, &reply)) {
        return -1;
    }
    if (reply.code == 0 && picture != nullptr) {
        const std::string size =
            CDeviceTestClient::ReadAttribute(reply.body, "TransferInfo", "packetsize");
        const std::vector<char> raw = browser.ReadRaw(size.empty() ? 0 : std::stoul(size));
        picture->assign(raw.begin(), raw.end());
    }
    return reply.code;
}

TEST_F(MemoryBoundsTest, PicturesThatDecodeToGibibytesAreRefusedWithoutTheirMemory) {
    CDeviceTestClient owner;
    PairPhone(owner, 1);
    const fs::path photos = Storage(m_home) / "Phone 1" / "Photo";
    fs::create_directories(photos);
    const std::string bomb = test_support::MakePngBomb(32768);
    for (const char* name : {"bomb one.png", "bomb two.png"}) {
        std::ofstream(photos / name, std::ios::binary) << bomb;
    }
    std::vector<uchar> fine;
    ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 128, 255)), fine));
    std::ofstream(photos / "fine.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(fine.data()), static_cast<std::streamsize>(fine.size()));

    CDeviceTestClient browsers[2];
    PairPhone(browsers[0], 2, eConnBrowse);
    PairPhone(browsers[1], 3, eConnBrowse);
    const long idle = SettledResidentKib();
    ASSERT_TRUE(m_server.ResetPeakResident());

    int codes[2][2] = {{-1, -1}, {-1, -1}};
    std::vector<std::thread> askers;
    for (int i = 0; i < 2; ++i) {
        askers.emplace_back([&, i] {
            const std::string name = i == 0 ? "bomb one.png" : "bomb two.png";
            codes[i][0] = FetchRendition(browsers[i], name, 0);  // the square
            codes[i][1] = FetchRendition(browsers[i], name, 1);  // the preview
        });
    }
    for (std::thread& asker : askers) {
        asker.join();
    }
    const long peak = m_server.PeakResidentKib() - idle;
    std::cout << "PICTURES: bomb_bytes=" << bomb.size() << " decoded_bytes="
              << 3ULL * 32768 * 32768 << " peak_over_idle_kib=" << peak << std::endl;
    for (const auto& pair : codes) {
        EXPECT_EQ(result::kThumbnailUnsupported, pair[0]);
        EXPECT_EQ(result::kThumbnailUnsupported, pair[1]);
    }
    if (!kSanitizedBuild) {
        EXPECT_LE(peak, 64 * 1024);
    }
    EXPECT_LT(bomb.size(), 200u * 1024);

    // The connections go on, and a sound picture still gets its rendition.
    std::string picture;
    ASSERT_EQ(0, FetchRendition(browsers[0], "fine.jpg", 0, &picture));
    const cv::Mat square = cv::imdecode(std::vector<uchar>(picture.begin(), picture.end()),
                                        cv::IMREAD_COLOR);
    EXPECT_EQ(200, square.cols);
    EXPECT_EQ(200, square.rows);
}

}  // namespace
