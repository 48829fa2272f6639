/*
 * Checks a CSyncDevice's defaults and its three date setters, then CSyncDeviceList, whose add and
 * remove match devices by MAC alone. Adds keep insertion order. A second add of a listed MAC is
 * refused with kDeviceAlreadyConnected and leaves the list unchanged, and removing an absent MAC
 * changes nothing. The last test runs adds from eight threads at once, to show that the duplicate
 * check and the insert act as one step.
 */
#include "store/CSyncDevice.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/ResultCodes.h"
#include "store/CSyncDeviceList.h"
#include "store/SyncDefaults.h"

namespace {

TEST(CSyncDevice, NewRecordHasTheDocumentedDefaults) {
    const CSyncDevice device(wstrUnknownDevice, strUnknownMac);
    EXPECT_EQ(L"unknownDevice", device.name);
    EXPECT_EQ("unknownMac", device.mac);
    EXPECT_EQ(300, device.displayWidth);
    EXPECT_EQ(500, device.displayHeight);
    EXPECT_TRUE(device.shouldBeNotified);
    EXPECT_TRUE(device.allowBrowsing);
    EXPECT_EQ(1, device.type);
    EXPECT_EQ(1, device.os);
    // The three dates start invalid rather than set to any time.
    EXPECT_FALSE(device.lastSync.IsValid());
    EXPECT_FALSE(device.lastAuth.IsValid());
    EXPECT_FALSE(device.lastTransfer.IsValid());
}

TEST(CSyncDevice, DateSettersParseAndKeepOldValueOnBadText) {
    CSyncDevice device(L"Phone", "aa:bb");
    device.SetLastSyncDate("2024-01-31 12:34:56");
    device.SetLastAuthDate("2024-02-01 00:00:01");
    device.SetLastTransferDate("2040-05-06 07:08:09");
    // The web form of the sync date puts dashes where the stored text has a space and colons.
    EXPECT_EQ("2024-01-31-12-34-56", device.GetLastSyncDateWeb());
    EXPECT_EQ("2024-02-01 00:00:01", device.GetLastAuthDate().ToStr(CSyncDate::GeneralMask));
    EXPECT_EQ("2040-05-06 07:08:09", device.GetLastTransferDate().ToStr(CSyncDate::GeneralMask));

    // Each setter below gets text it cannot parse: no date at all, a day February lacks, and a
    // date without a time. Each must keep the value it had.
    device.SetLastSyncDate("garbage");
    device.SetLastAuthDate("2024-02-30 00:00:00");
    device.SetLastTransferDate("2024-01-31");
    EXPECT_EQ("2024-01-31-12-34-56", device.GetLastSyncDateWeb());
    EXPECT_EQ("2024-02-01 00:00:01", device.GetLastAuthDate().ToStr(CSyncDate::GeneralMask));
    EXPECT_EQ("2040-05-06 07:08:09", device.GetLastTransferDate().ToStr(CSyncDate::GeneralMask));

    // The unknown-date text is accepted, not refused, and reads back as its own web form.
    device.SetLastSyncDate(strUnknownDate);
    EXPECT_EQ(strUnknownDateWeb, device.GetLastSyncDateWeb());
}

CSyncDevice MakeDevice(const std::wstring& name, const std::string& mac) {
    return CSyncDevice(name, mac);
}

TEST(CSyncDeviceList, AddAndRemoveGoByMacAlone) {
    struct Step {
        const char* what;
        bool add;  // false: remove
        const wchar_t* name;
        const char* mac;
        int result;  // of an add
        std::vector<std::wstring> namesAfter;
    };
    // Each step feeds one add or remove and gives the names expected after it. Names come back in
    // insertion order, and a removal keeps the order of those left.
    const Step kSteps[] = {
        {"first", true, L"Anna", "aa:01", 0, {L"Anna"}},
        {"second", true, L"Bob", "bb:02", 0, {L"Anna", L"Bob"}},
        {"same MAC, other name", true, L"Eve", "aa:01", result::kDeviceAlreadyConnected,
         {L"Anna", L"Bob"}},
        {"same name, other MAC", true, L"Anna", "cc:03", 0, {L"Anna", L"Bob", L"Anna"}},
        // MACs are compared byte for byte: case matters.
        {"MAC in other case", true, L"Dan", "AA:01", 0, {L"Anna", L"Bob", L"Anna", L"Dan"}},
        {"remove by MAC with other name", false, L"Someone", "aa:01", 0,
         {L"Bob", L"Anna", L"Dan"}},
        {"remove absent MAC", false, L"Bob", "zz:99", 0, {L"Bob", L"Anna", L"Dan"}},
        {"re-add after removal", true, L"Anna", "aa:01", 0, {L"Bob", L"Anna", L"Dan", L"Anna"}},
    };
    CSyncDeviceList list;
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_TRUE(list.ListNames().empty());
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.what);
        if (s.add) {
            EXPECT_EQ(s.result, list.AddDeviceToList(MakeDevice(s.name, s.mac)));
        } else {
            list.RemoveDeviceFromList(MakeDevice(s.name, s.mac));
        }
        EXPECT_EQ(s.namesAfter, list.ListNames());
        // No step empties the list, so it stays non-empty throughout.
        EXPECT_FALSE(list.IsEmpty());
    }
}

TEST(CSyncDeviceList, EmptiesWhenEveryDeviceLeaves) {
    CSyncDeviceList list;
    ASSERT_EQ(0, list.AddDeviceToList(MakeDevice(L"A", "1")));
    ASSERT_EQ(0, list.AddDeviceToList(MakeDevice(L"B", "2")));
    // Removal goes by MAC, so an empty name still finds each device.
    list.RemoveDeviceFromList(MakeDevice(L"", "2"));
    list.RemoveDeviceFromList(MakeDevice(L"", "1"));
    EXPECT_TRUE(list.IsEmpty());
    list.RemoveDeviceFromList(MakeDevice(L"", "1"));  // nothing left: harmless
    EXPECT_TRUE(list.IsEmpty());
}

// Connection threads add the same device at once: exactly one may win.
TEST(CSyncDeviceList, ConcurrentAddsOfOneMacAdmitOnlyOne) {
    CSyncDeviceList list;
    std::atomic<int> admitted{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    // Eight threads each add mac-0 to mac-199 under their own name, T0 to T7, so every MAC is
    // offered eight times and only the MAC can decide. That gives 200 admitted adds, 7 × 200 =
    // 1400 refused, and a list of 200 entries.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&list, &admitted, &refused, t] {
            for (int round = 0; round < 200; ++round) {
                const int rc = list.AddDeviceToList(
                    MakeDevice(L"T" + std::to_wstring(t), "mac-" + std::to_string(round)));
                (rc == 0 ? admitted : refused)++;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(200, admitted.load());
    EXPECT_EQ(7 * 200, refused.load());
    EXPECT_EQ(200u, list.ListNames().size());
}

}  // namespace
