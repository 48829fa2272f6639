// The running server against a paired device that begins uploads and never
// ends them: it keeps at most 64 unfinished uploads of the device, removing
// the oldest with one line each, also across a restart.

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>

#include "EndToEndSupport.h"
#include "store/detail/UnfinishedUploads.h"
#include "store/UploadTmpName.h"
#include "support/ServerProcess.h"

namespace {

using namespace end_to_end;
using test_support::CServerProcess;
using test_support::FreeLoopbackPort;

const char kHoardingMac[] = "02:00:00:00:45:06";

// The unfinished uploads below `folder`: the hidden temporary files.
std::set<std::string> UnfinishedUploadsIn(const fs::path& folder) {
    std::set<std::string> names;
    boost::system::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (storage::IsUploadTmpName(it->path().filename().string())) {
            names.insert(it->path().filename().string());
        }
    }
    return names;
}

size_t CountOccurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

TEST(UnfinishedUploadsTest, ADeviceKeepsABoundedNumberTheOldestGoingFirst) {
    ASSERT_TRUE(fs::exists(test_support::VortanSyncProgram())) << "build the vortan-sync target first";
    constexpr size_t kBound = storage::CUnfinishedUploads::kMaxPerDevice;
    constexpr int kBegun = 100;
    const std::string home = MakeHome("unfinished uploads");
    const fs::path photos = Storage(home) / "Phone" / "Photo";
    const unsigned port = FreeLoopbackPort();
    // Each upload's bytes all come, with the digest "0" that leaves them
    // waiting for a digest the device never sends.
    const auto begin = [](CDeviceTestClient& phone, int from, int to) {
        for (int i = from; i < to; ++i) {
            ASSERT_EQ(0, Upload(phone, "IMG_" + std::to_string(i) + ".JPG", kPhotoFile,
                                Pattern(4096, static_cast<unsigned>(i)), "0"));
        }
    };
    {
        CServerProcess server;
        ASSERT_TRUE(server.Start(home, port));
        CDeviceTestClient phone;
        ASSERT_EQ(0, Pair(phone, server.Port(), L"Phone", kHoardingMac, server.Pin()));
        begin(phone, 0, kBegun);
        ASSERT_EQ(0, server.Terminate(15000));
    }
    const std::set<std::string> kept = UnfinishedUploadsIn(photos);
    std::cout << "unfinished uploads kept: " << kept.size() << " of " << kBegun << " begun\n";
    EXPECT_EQ(kBound, kept.size());
    // The newest are kept; each removal is one line naming the upload.
    for (int i = kBegun - static_cast<int>(kBound); i < kBegun; ++i) {
        EXPECT_EQ(1u, kept.count(storage::UploadTmpName("IMG_" + std::to_string(i) + ".JPG"))) << i;
    }
    const std::string log = ReadFile(fs::path(home) / "VOZorerAvodAra.log");
    EXPECT_EQ(kBegun - kBound, CountOccurrences(log, "Uploads: removed the unfinished upload"));
    EXPECT_EQ(1u, CountOccurrences(log, (photos / storage::UploadTmpName("IMG_0.JPG")).string()));

    // After a restart the ones kept still count.
    {
        CServerProcess server;
        ASSERT_TRUE(server.Start(home, port));
        CDeviceTestClient phone;
        ASSERT_EQ(0, PairAgain(phone, server.Port(), L"Phone", kHoardingMac, server.Pin()));
        begin(phone, kBegun, kBegun + 10);
        // A finished upload is no longer an unfinished one.
        const std::string photo = Pattern(5000, 7);
        ASSERT_EQ(0, Upload(phone, "done.JPG", kPhotoFile, photo, Digest(photo)));
        ASSERT_EQ(0, server.Terminate(15000));
    }
    EXPECT_EQ(kBound, UnfinishedUploadsIn(photos).size());
    EXPECT_EQ(1u, UnfinishedUploadsIn(photos).count(storage::UploadTmpName("IMG_109.JPG")));
    EXPECT_EQ(0u, UnfinishedUploadsIn(photos).count(storage::UploadTmpName("IMG_45.JPG")));
}

}  // namespace
