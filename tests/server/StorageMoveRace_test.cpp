// A known device authorises and uploads while the storage folder is moved,
// the two started together in many orders and gaps through the real
// listener: every upload answered 0 must be in the storage folder the
// server uses afterwards, and a device refused as busy is served once the
// move has ended.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ConnectionTestSupport.h"
#include "foundation/AppPaths.h"
#include "foundation/ResultCodes.h"
#include "foundation/Sha256.h"
#include "foundation/TextHelpers.h"
#include "protocol/CommandId.h"
#include "server/ConnType.h"
#include "store/CFileHashes.h"
#include "store/CFileSurveyor.h"
#include "store/MediaFileType.h"
#include "support/Deadline.h"
#include "support/DeviceTestClient.h"
#include "support/FileContents.h"

namespace fs = boost::filesystem;
using test_support::CDeviceTestClient;
using test_support::DeviceMessage;

namespace storage_move_race_test {
namespace {

const char kMac[] = "02:38:00:00:00:01";
const char kDate[] = "2024-01-31 12:34:56";

std::string UploadBody(const std::string& name, size_t size, const std::string& hash) {
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root><TransferInfo hash=\"") +
           hash + "\" packetsize=\"" + std::to_string(size) + "\"/><File relativepath=\"DCIM/" +
           name + "\" lastmoddate=\"" + kDate + "\" filetype=\"" + std::to_string(kPhotoFile) +
           "\" lastreceivedbyte=\"0\"/></Root>";
}

// One 2005 with its bytes; the reply code, -1 when none came.
int Upload(CDeviceTestClient& device, const std::string& name, const std::string& bytes) {
    if (!device.Send(eRecvMediaFile,
                     UploadBody(name, bytes.size(), Sha256Hex(bytes.data(), bytes.size()))) ||
        !device.SendRaw(bytes.data(), bytes.size())) {
        return -1;
    }
    DeviceMessage reply;
    return device.ReadReply(&reply) ? reply.code : -1;
}

class StorageMoveRaceTest : public connection_test::CoreConnectionTest {
protected:
    void SetUp() override {
        CoreConnectionTest::SetUp();
        ASSERT_TRUE(CFileHashes::Initialize(utf8_to_utf16(GenerateLocalFileFullName("hashes.cfg"))));
    }

    static fs::path Storage() {
        return fs::path(utf16_to_utf8(CFileSurveyor::Instance()->GetMainFolderPathWStr()));
    }
};

TEST_F(StorageMoveRaceTest, NoUploadAnsweredZeroIsLostToAMoveStartedWithTheAuthorisation) {
    // Pair once; every round's device is then known and needs no PIN.
    {
        CDeviceTestClient device;
        ConnectAndAuthorise(device, eConnSync, L"Phone", kMac);
    }
    ASSERT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(10000)));
    // Enough files that the copy takes a while, so the uploads of a device
    // let in at the wrong moment fall inside it.
    for (int i = 0; i < 300; ++i) {
        std::ofstream((Storage() / ("old " + std::to_string(i) + ".jpg")).string()) << i;
    }

    // The device's authorisation is sent at gap 0; the move starts at
    // `moveGap` microseconds from it (negative: before).
    std::vector<int> moveGaps;
    for (int gap = -1000; gap <= 6000; gap += 250) {
        moveGaps.push_back(gap);
    }
    int lost = 0;
    int acknowledged = 0;
    int refusedBusy = 0;
    int movesRefused = 0;
    for (size_t round = 0; round < moveGaps.size(); ++round) {
        const int moveGap = moveGaps[round];
        SCOPED_TRACE("round " + std::to_string(round) + ", move at " + std::to_string(moveGap) +
                     " us");
        CDeviceTestClient device(30000);
        ConnectAndHandshake(device, eConnSync);
        const fs::path target = fs::path(ApplicationFolder()) / ("moved " + std::to_string(round));

        const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        std::atomic<int> moveCode{-100};
        std::thread mover([&] {
            std::this_thread::sleep_until(start + std::chrono::microseconds(3000 + moveGap));
            moveCode = m_core->RelocateStorage(utf8_to_utf16(target.string()));
        });
        std::this_thread::sleep_until(start + std::chrono::microseconds(3000));
        DeviceMessage reply;
        ASSERT_TRUE(device.Authorise(L"Phone", kMac, m_core->GetPINCode(), &reply));
        std::vector<std::string> answeredZero;
        if (reply.code == result::kOk) {
            for (int i = 0; i < 6; ++i) {
                const std::string name = "r" + std::to_string(round) + "_" + std::to_string(i) +
                                         ".JPG";
                const int code = Upload(device, name, "bytes of " + name);
                ASSERT_NE(-1, code);
                if (code == result::kOk) {
                    answeredZero.push_back(name);
                }
            }
        } else {
            ASSERT_EQ(result::kServerBusy, reply.code);
            ++refusedBusy;
        }
        device.Close();
        mover.join();
        // A device let in at the wrong moment also made moves fail (1007).
        EXPECT_TRUE(moveCode == result::kOk || moveCode == result::kRelocateWhileSyncing)
            << moveCode;
        movesRefused += moveCode == result::kRelocateWhileSyncing ? 1 : 0;
        ASSERT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(10000)));

        for (const std::string& name : answeredZero) {
            const fs::path stored = Storage() / "Phone" / "Photo" / name;
            if (test_support::ReadWholeFile(stored) != "bytes of " + name) {
                ADD_FAILURE() << "answered 0 but not in the storage: " << stored;
                ++lost;
            }
        }
        acknowledged += static_cast<int>(answeredZero.size());

        // Refused or not, the device is served once the move is over.
        if (reply.code != result::kOk) {
            CDeviceTestClient again;
            ConnectAndHandshake(again, eConnSync);
            DeviceMessage served;
            ASSERT_TRUE(again.Authorise(L"Phone", kMac, m_core->GetPINCode(), &served));
            ASSERT_EQ(result::kOk, served.code);
            const std::string name = "after" + std::to_string(round) + ".JPG";
            ASSERT_EQ(result::kOk, Upload(again, name, "late"));
            again.Close();
            ASSERT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(10000)));
            EXPECT_EQ("late", test_support::ReadWholeFile(Storage() / "Phone" / "Photo" / name));
        }
        EXPECT_NE(eServerSyncing, m_core->GetServerState());
    }
    std::printf("storage move race: %zu rounds, %d uploads answered 0, %d lost; %d "
                "authorisations refused busy, %d moves refused for a syncing device\n",
                moveGaps.size(), acknowledged, lost, refusedBusy, movesRefused);
    EXPECT_EQ(0, lost);
    m_storage = Storage();
}

}  // namespace
}  // namespace storage_move_race_test
