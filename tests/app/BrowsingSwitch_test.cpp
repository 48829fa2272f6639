// The Browsing switch against the running vortan-sync executable, as paired
// devices whose browsing the user turned off would try to get round it:
// each from its own loopback address (127.0.45.x), over its sync
// connection, lists every device's files and fetches another device's
// photo. The figure: how many of those were refused, and whether the
// devices' uploads went on.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "foundation/ResultCodes.h"
#include "support/HttpTestClient.h"
#include "support/ServerProcess.h"

namespace {

using namespace end_to_end;
using test_support::CServerProcess;

constexpr int kDevices = 12;

std::string ListAllBody() {
    return std::string(kDeclaration) + "<Root><FileListInfo mac=\"\" filetypes=\"-1\"/></Root>";
}

std::string FetchBody(const std::string& owner, const std::string& relative) {
    return std::string(kDeclaration) + "<Root><FileExt ownermac=\"" + owner +
           "\" relativepath=\"" + relative + "\" filetype=\"" + std::to_string(kPhotoFile) +
           "\" lastmoddate=\"" + kDate +
           "\" lastreceivedbyte=\"0\"/><FileScaleType type=\"0\"/></Root>";
}

std::string Mac(int device) { return "02:00:00:00:45:" + std::to_string(10 + device); }
std::wstring Name(int device) { return L"Switched " + std::to_wstring(device); }
std::string Source(int device) { return "127.0.45." + std::to_string(1 + device); }

TEST(BrowsingSwitch, HoldsOnSyncConnectionsFromEveryDevice) {
    ASSERT_TRUE(boost::filesystem::exists(test_support::VortanSyncProgram()))
        << "build the vortan-sync target first";
    CServerProcess server;
    ASSERT_TRUE(server.Start(MakeHome("browsing switch"), test_support::FreeLoopbackPort()));
    const std::string password = server.WaitForLine("Web administration login: admin / ", 5000);
    const std::string site = server.WaitForLine("Web site: ", 5000);
    ASSERT_GT(site.size(), 17u) << site;
    const uint16_t webPort = static_cast<uint16_t>(std::stoi(site.substr(17)));

    // Every device pairs and uploads a photo while it may browse.
    for (int i = 0; i < kDevices; ++i) {
        SCOPED_TRACE(i);
        CDeviceTestClient device;
        ASSERT_EQ(0, Pair(device, server.Port(), Name(i), Mac(i), server.Pin(), eConnSync,
                          Source(i)));
        const std::string photo = Pattern(2048, static_cast<unsigned>(i));
        ASSERT_EQ(0, Upload(device, "IMG_1.JPG", kPhotoFile, photo, Digest(photo)));
    }
    // The user turns browsing off for each of them on the web page.
    for (int i = 0; i < kDevices; ++i) {
        const test_support::HttpReply reply = test_support::HttpGet(
            webPort, "/ajax_change_dsettings?mac=" + Mac(i) + "&Browse=0",
            {test_support::BasicAuthorization("admin", password),
             "X-Requested-With: XMLHttpRequest"});
        ASSERT_EQ(200, reply.status) << i;
    }

    int listsRefused = 0;
    int fetchesRefused = 0;
    int bytesLeaked = 0;
    int uploadsAfter = 0;
    for (int i = 0; i < kDevices; ++i) {
        SCOPED_TRACE(i);
        CDeviceTestClient device;
        // Until the server has seen the first connection go, it holds the
        // device's place (2005).
        ASSERT_TRUE(Eventually(
            [&] {
                device.Close();
                return Pair(device, server.Port(), Name(i), Mac(i), "", eConnSync, Source(i)) ==
                       0;
            },
            5000));
        DeviceMessage reply;
        ASSERT_TRUE(device.Request(eGetMediaFileList, ListAllBody(), &reply));
        listsRefused += reply.code == result::kBrowseNotAllowed ? 1 : 0;
        bytesLeaked += reply.body.find("IMG_1.JPG") != std::string::npos ? 1 : 0;
        // Another device's photo, by its name.
        const int other = (i + 1) % kDevices;
        ASSERT_TRUE(device.Request(eGetMediaFile, FetchBody(Mac(other), "IMG_1.JPG"), &reply));
        fetchesRefused += reply.code == result::kBrowseNotAllowed ? 1 : 0;
        if (reply.code == 0) {
            ++bytesLeaked;
            const std::string size =
                CDeviceTestClient::ReadAttribute(reply.body, "TransferInfo", "packetsize");
            (void)device.ReadRaw(size.empty() ? 0 : std::stoull(size));
        }
        // The sync connection stays for the device's own uploads.
        const std::string photo = Pattern(1024, 100 + static_cast<unsigned>(i));
        uploadsAfter += Upload(device, "IMG_2.JPG", kPhotoFile, photo, Digest(photo)) == 0 ? 1 : 0;
    }
    std::printf("[ figure ] with Browsing off, %d of %d file lists and %d of %d fetches of "
                "another device's photo were refused (2004) on sync connections from %d "
                "addresses; %d replies carried stored files; %d of %d uploads went on\n",
                listsRefused, kDevices, fetchesRefused, kDevices, kDevices, bytesLeaked,
                uploadsAfter, kDevices);
    EXPECT_EQ(kDevices, listsRefused);
    EXPECT_EQ(kDevices, fetchesRefused);
    EXPECT_EQ(0, bytesLeaked);
    EXPECT_EQ(kDevices, uploadsAfter);
    EXPECT_TRUE(server.IsRunning());
}

}  // namespace
