// Browsing devices over real loopback sockets through the real listener and
// connection handler: the device list, browse lists with their new flags and
// counts, the browsing right, fetching files at offsets, renditions of real
// pictures and a video, Sync Folder files, saves, and the unsupported
// HTTP-option and certificate commands.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ConnectionTestSupport.h"
#include "foundation/AppPaths.h"
#include "foundation/CVRSettings.h"
#include "foundation/ResultCodes.h"
#include "foundation/Sha256.h"
#include "foundation/TextHelpers.h"
#include "protocol/CommandId.h"
#include "server/ConnType.h"
#include "store/CFileHashes.h"
#include "store/CFileListBrowsed.h"
#include "store/CSettingsManager.h"
#include "support/Deadline.h"
#include "support/DeviceTestClient.h"
#include "support/FileContents.h"

namespace fs = boost::filesystem;
using test_support::CDeviceTestClient;
using test_support::DeviceMessage;

namespace {

using test_support::ReadWholeFile;

// Each request body built below starts with this XML declaration, so every message the tests send
// parses as a complete UTF-8 XML document.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// A rendition is answered once the rendition process has started (up to
// 20 s on a busy machine) and decoded (up to CMSThumbnail::kDecodeSeconds):
// the device waits longer than both, so a slow answer is still an answer.
constexpr int kRenditionReplyMs = 30000;

// The server's TransferInfo and FileExt hashes are compared with this value, so both sides must
// hash the same bytes; for a partial fetch that is still the whole stored file, not the part sent.
std::string Digest(const std::string& bytes) { return Sha256Hex(bytes.data(), bytes.size()); }

// Builds bytes whose value depends on the position, so a fetch that starts at the wrong offset
// shows up as different bytes. For example, i = 1 gives 37, i = 7 gives 259 & 0xFF = 3, and i =
// 1013 gives 37481 + 1 = 37482 & 0xFF = 106. The i / 1013 term shifts the sequence, so it does not
// simply repeat every 256 bytes.
std::string Pattern(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>((i * 37 + i / 1013) & 0xFF);
    }
    return bytes;
}

// Replaces the five characters that would end or break a quoted XML attribute. This lets names
// with '&', '<' or quotes reach the server as the same text they are read back as.
std::string Escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// EXPECT rather than ASSERT because the helper returns a value. If encoding fails, the test goes
// on with an empty string, and the later size or decode checks then fail.
std::string Encoded(const cv::Mat& image, const std::string& extension) {
    std::vector<uchar> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes));
    return std::string(bytes.begin(), bytes.end());
}

// Each pixel varies with x and y and has a fixed third channel, so the JPEG and PNG encoders get a
// real picture and decoded sizes can be checked. Values wrap at 256, so widths above 256 repeat
// the ramp.
cv::Mat Gradient(int width, int height) {
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(x % 256), static_cast<uchar>(y % 256), 90);
        }
    }
    return image;
}

// The attributes of every `element` child of Root's `list`, in order.
std::vector<std::map<std::string, std::string>> Children(const std::string& body,
                                                         const std::string& list,
                                                         const std::string& element) {
    // Children preserves document order, which the listing tests rely on to check newest-first
    // ordering.
    std::vector<std::map<std::string, std::string>> out;
    std::istringstream stream(body);
    boost::property_tree::ptree tree;
    // read_xml throws on a malformed body; callers that must report the body on failure wrap the
    // call in ASSERT_NO_THROW.
    boost::property_tree::read_xml(stream, tree);
    const auto node = tree.get_child_optional("Root." + list);
    // A reply without Root.<list> yields no children rather than an error, so a missing list shows
    // up as a size mismatch.
    if (!node) {
        return out;
    }
    for (const auto& child : *node) {
        if (child.first != element) {
            continue;
        }
        std::map<std::string, std::string> attributes;
        // Boost's property tree keeps XML attributes under the "<xmlattr>" child; an element with
        // no attributes gives an empty map, and a later at() on it throws and fails the test.
        if (const auto xmlattr = child.second.get_child_optional("<xmlattr>")) {
            for (const auto& a : *xmlattr) {
                attributes[a.first] = a.second.data();
            }
        }
        out.push_back(attributes);
    }
    return out;
}

// The tests pass an empty mac where every owner's files are expected and a device's MAC where only
// that owner's files should come back. They pass -1 as the mask for full listings and kVideoFile
// for a videos-only one.
std::string ListBody(const std::string& mac, int mask) {
    return std::string(kDeclaration) + "<Root><FileListInfo mac=\"" + mac + "\" filetypes=\"" +
           std::to_string(mask) + "\"/></Root>";
}

// The offset goes into lastreceivedbyte, which is where a fetch resumes. As the cases below use
// scale, 2 returns the whole file, 0 a 200 x 200 square and 1 a preview sized to the device. The
// relative path is escaped but the MAC is inserted as given.
std::string FetchBody(const std::string& owner, const std::string& relative, int type,
                      unsigned long long offset, int scale) {
    return std::string(kDeclaration) + "<Root><FileExt ownermac=\"" + owner +
           "\" relativepath=\"" + Escape(relative) + "\" filetype=\"" + std::to_string(type) +
           "\" lastmoddate=\"2024-01-01 00:00:00\" lastreceivedbyte=\"" + std::to_string(offset) +
           "\"/><FileScaleType type=\"" + std::to_string(scale) + "\"/></Root>";
}

// Both name and value are escaped, so the saves test can round-trip markup characters and check
// that the reply unescapes them back to the same text.
std::string SaveBody(const std::string& name, const std::string& value) {
    return std::string(kDeclaration) + "<Root><Save name=\"" + Escape(name) + "\" value=\"" +
           Escape(value) + "\"/></Root>";
}

class DeviceCommandsTest : public connection_test::CoreConnectionTest {
protected:
    // The base fixture sets up the core first; the hash cache is then opened on a file in the
    // local folder before any listing or fetch needs file hashes.
    void SetUp() override {
        CoreConnectionTest::SetUp();
        ASSERT_TRUE(CFileHashes::Initialize(utf8_to_utf16(GenerateLocalFileFullName("hashes.cfg"))));
        m_phone = NewMac();
        m_tablet = NewMac();
    }

    // Fresh MACs per test: the hash cache lives for the whole process.
    static std::string NewMac() {
        // Function-local static shared by all tests in the process; the two MAC bytes derived from
        // it give 65536 distinct addresses before they repeat.
        static int counter = 0;
        char text[32];
        std::snprintf(text, sizeof(text), "02:c0:00:00:%02x:%02x", (counter >> 8) & 0xff,
                      counter & 0xff);
        ++counter;
        const std::string mac = text;
        boost::system::error_code ignored;
        // A browsed-list record left from an earlier run under the same MAC would mark files as
        // already seen; removing it makes the first listing of every test report all files as new.
        // A missing file is not an error here, so the error code is ignored.
        fs::remove(fs::path(ApplicationFolder()) /
                       utf16_to_utf8(CFileListBrowsed::ComposePathByMAC(mac)),
                   ignored);
        return mac;
    }

    // The modification time decides the newest-first order of listings, so each test gives its
    // files distinct times when order matters.
    fs::path Place(const std::string& relative, const std::string& bytes, std::time_t time) {
        const fs::path file = m_storage / relative;
        fs::create_directories(file.parent_path());
        // The temporary stream is destroyed, and its bytes written, at the end of this statement.
        // This happens before the time is set, so closing the file cannot move the modification
        // time afterwards.
        std::ofstream(file.string(), std::ios::binary) << bytes;
        fs::last_write_time(file, time);
        return file;
    }

    // A device of `type` paired (and registered) as `name`/`mac`.
    void Pair(CDeviceTestClient& client, int type, const std::wstring& name,
              const std::string& mac) {
        // Kept as a separate helper so every test pairs the same way; the device is registered
        // under the name and MAC given, as the device-list test checks.
        ConnectAndAuthorise(client, type, name, mac);
    }

    // 1502 and, when a header came, the raw bytes it announced.
    struct Fetched {
        // Stays -1 when the request itself fails, which no server result code used here equals, so
        // a lost connection fails every code check.
        int code = -1;
        unsigned long long size = 0;
        std::string hash;
        std::string bytes;
    };
    // The raw bytes are read only after a success reply that announces a size. Reading exactly
    // packetsize bytes keeps the stream aligned, so the next Request on the same client parses a
    // header rather than leftover payload. stoull throws if the size is not a number.
    static Fetched Fetch(CDeviceTestClient& client, int command, const std::string& body) {
        Fetched out;
        DeviceMessage reply;
        if (!client.Request(command, body, &reply)) {
            return out;
        }
        out.code = reply.code;
        const std::string size = CDeviceTestClient::ReadAttribute(reply.body, "TransferInfo",
                                                                  "packetsize");
        if (out.code == 0 && !size.empty()) {
            out.size = std::stoull(size);
            out.hash = CDeviceTestClient::ReadAttribute(reply.body, "TransferInfo", "hash");
            // With an offset equal to the file size the announced size is 0, so nothing is read
            // and bytes stays empty.
            const std::vector<char> raw = client.ReadRaw(out.size);
            out.bytes.assign(raw.begin(), raw.end());
        }
        return out;
    }

    // Fresh per test from NewMac, so hash and browsed-list state from other tests never applies.
    std::string m_phone;
    std::string m_tablet;
};

}  // namespace

TEST_F(DeviceCommandsTest, DeviceListNamesEveryRegisteredDevice) {
    // The tablet registers first and disconnects before the phone pairs. The list then holds both
    // devices in registration order, which the index checks below depend on.
    CDeviceTestClient tablet;
    Pair(tablet, eConnSync, L"Tablet ü", m_tablet);
    tablet.Close();
    CDeviceTestClient phone;
    Pair(phone, eConnBrowse, L"Phone", m_phone);

    DeviceMessage reply;
    ASSERT_TRUE(phone.Request(eGetDevices, "", &reply));
    EXPECT_EQ(0, reply.code);
    const auto devices = Children(reply.body, "DeviceList", "Device");
    ASSERT_EQ(2u, devices.size());
    // The wide name sent at pairing comes back as UTF-8 bytes in the XML attribute.
    EXPECT_EQ("Tablet \xC3\xBC", devices[0].at("name"));
    EXPECT_EQ(m_tablet, devices[0].at("mac"));
    EXPECT_EQ("Phone", devices[1].at("name"));
    EXPECT_EQ(m_phone, devices[1].at("mac"));
}

TEST_F(DeviceCommandsTest, NamesWithControlCharactersNeverReachAReply) {
    const std::string configPath = GenerateLocalFileFullName("config.cfg");
    {
        // A new device named with U+0001, as its XML escapes it: refused,
        // and not registered.
        const std::string before = ReadWholeFile(configPath);
        // Pairing here goes only as far as the handshake so that the authorisation body can be
        // edited by hand before it is sent.
        CDeviceTestClient bad;
        ConnectAndHandshake(bad, eConnSync);
        std::string body = CDeviceTestClient::AuthorisationBody(L"Bad", m_tablet,
                                                                m_core->GetPINCode());
        // The search string is exactly 10 characters (name="Bad"), so replace() swaps the whole
        // attribute for one holding a numeric character reference.
        body.replace(body.find("name=\"Bad\""), 10, "name=\"B&#1;ad\"");
        DeviceMessage reply;
        ASSERT_TRUE(bad.Request(eAuthorise, body, &reply));
        EXPECT_EQ(result::kFilesystemError, reply.code);
        // Comparing the whole config file shows the refused device left no partial entry behind,
        // not only that its key is absent.
        EXPECT_EQ(before, ReadWholeFile(configPath));
        EXPECT_TRUE(CSettingsManager::GetKeyForDeviceMAC(m_tablet).empty());
    }
    CDeviceTestClient phone;
    Pair(phone, eConnBrowse, L"Phone", m_phone);
    // What an older version let in: a device whose name holds a control
    // character, and stored files whose names do, or are not UTF-8.
    const std::string oldKey = "Devices/Device7";
    // Written straight into the settings, bypassing authorisation, to stand for a device stored
    // under an older key; the true argument is passed as given to the settings call.
    ASSERT_TRUE(CVRSettings::SetWString("DeviceName", oldKey, L"Old\x01phone", true));
    ASSERT_TRUE(CVRSettings::SetStdString("DeviceMAC", oldKey, "02:c0:ff:ff:00:01", true));
    Place("Phone/Photo/good.JPG", "g", 1700000000);
    // Only good.JPG has a clean name. The other three names carry a control byte, a byte that is
    // not valid UTF-8 on its own, or a line break in a folder name, and none of them may appear in
    // the list below.
    Place("Phone/Photo/bad\x01.JPG", "b", 1700000001);
    Place("Phone/Photo/latin\xE9.JPG", "l", 1700000002);
    Place("Phone/Photo/sub\nfolder/inner.JPG", "i", 1700000003);

    DeviceMessage reply;
    ASSERT_TRUE(phone.Request(eGetDevices, "", &reply));
    std::vector<std::map<std::string, std::string>> devices;
    // If a control character leaked into the reply, read_xml would throw; the body is printed on
    // failure to show what came back.
    ASSERT_NO_THROW(devices = Children(reply.body, "DeviceList", "Device")) << reply.body;
    ASSERT_EQ(1u, devices.size());
    EXPECT_EQ("Phone", devices[0].at("name"));

    ASSERT_TRUE(phone.Request(eGetMediaFileList, ListBody("", -1), &reply));
    EXPECT_EQ(0, reply.code);
    std::vector<std::map<std::string, std::string>> files;
    ASSERT_NO_THROW(files = Children(reply.body, "FileListExt", "FileExt")) << reply.body;
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ("good.JPG", files[0].at("relativepath"));
    // What is not listed is not counted as new either.
    ASSERT_TRUE(phone.Request(eCountNewFiles, "", &reply));
    // The count must agree with the listing: files that are skipped when listing must not be
    // counted as new either.
    EXPECT_EQ("0", CDeviceTestClient::ReadAttribute(reply.body, "NewFilesInfo", "quantity"));
}

TEST_F(DeviceCommandsTest, BrowseListsFlagsNewFilesAndCountsThem) {
    CDeviceTestClient tablet;
    Pair(tablet, eConnSync, L"Tablet", m_tablet);
    tablet.Close();
    CDeviceTestClient phone;
    Pair(phone, eConnBrowse, L"Phone", m_phone);
    // The times are 0, 500, 900 and 950 seconds apart, so the expected order is new.png, mid.mp4,
    // old.jpg. notes.txt is a Custom file and is never browsed.
    Place("Phone/Photo/old.jpg", "old", 1700000000);
    Place("Phone/Video/mid.mp4", "mid", 1700000500);
    Place("Tablet/Screenshot/new.png", "new", 1700000900);
    Place("Tablet/Custom/notes.txt", "custom", 1700000950);

    struct Step {
        const char* what;
        std::string mac;
        int mask;
        // Each step runs a listing and then a count. countAfter is the count right after that
        // step's listing, so it checks that listing a file marks it as seen.
        std::vector<std::string> paths;  // newest first
        std::vector<std::string> isNew;
        unsigned long long countAfter;
    };
    // The first listing flags all three as new and clears the count. The second flags none. Asking
    // for the tablet alone still returns new.png flagged false, because the earlier full listing
    // already saw it.
    const Step kSteps[] = {
        {"first full listing", "", -1, {"new.png", "mid.mp4", "old.jpg"}, {"true", "true", "true"}, 0},
        {"second listing", "", -1, {"new.png", "mid.mp4", "old.jpg"}, {"false", "false", "false"}, 0},
        {"one owner", m_tablet, -1, {"new.png"}, {"false"}, 0},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.what);
        DeviceMessage reply;
        ASSERT_TRUE(phone.Request(eGetMediaFileList, ListBody(step.mac, step.mask), &reply));
        EXPECT_EQ(0, reply.code);
        std::vector<std::string> paths;
        std::vector<std::string> flags;
        for (const auto& file : Children(reply.body, "FileListExt", "FileExt")) {
            paths.push_back(file.at("relativepath"));
            flags.push_back(file.at("new"));
            // 64 characters is the length of a hex SHA-256 digest, so every listed entry carries a
            // full hash.
            EXPECT_EQ(64u, file.at("hash").size());
        }
        EXPECT_EQ(step.paths, paths);
        EXPECT_EQ(step.isNew, flags);

        ASSERT_TRUE(phone.Request(eCountNewFiles, "", &reply));
        EXPECT_EQ(0, reply.code);
        EXPECT_EQ(std::to_string(step.countAfter),
                  CDeviceTestClient::ReadAttribute(reply.body, "NewFilesInfo", "quantity"));
    }

    // A file that arrives later counts, also for the device it came from.
    Place("Phone/Photo/later.jpg", "later", 1700001000);
    DeviceMessage reply;
    ASSERT_TRUE(phone.Request(eCountNewFiles, "", &reply));
    EXPECT_EQ("1", CDeviceTestClient::ReadAttribute(reply.body, "NewFilesInfo", "quantity"));

    // A listing keeps only what it saw: after a videos-only listing every
    // other file is new again.
    ASSERT_TRUE(phone.Request(eGetMediaFileList, ListBody("", kVideoFile), &reply));
    const auto videos = Children(reply.body, "FileListExt", "FileExt");
    ASSERT_EQ(1u, videos.size());
    EXPECT_EQ("mid.mp4", videos[0].at("relativepath"));
    ASSERT_TRUE(phone.Request(eCountNewFiles, "", &reply));
    EXPECT_EQ("3", CDeviceTestClient::ReadAttribute(reply.body, "NewFilesInfo", "quantity"));
}

TEST_F(DeviceCommandsTest, BrowsingRightGovernsListFilesAndCount) {
    {
        // The scope ends the sync connection before the browse right is revoked, so only later
        // connections see the changed property.
        CDeviceTestClient first;
        Pair(first, eConnSync, L"Phone", m_phone);
    }
    ASSERT_EQ(0, CSettingsManager::SetDeviceProperty(m_phone, "Browse", 0));
    Place("Phone/Photo/a.jpg", "abc", 1700000000);
    // Placing a file can start background work such as hashing. Waiting for the pool makes the
    // later listing see a settled state.
    ASSERT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(5000)));

    struct Case {
        const char* name;
        int command;
        std::string body;
    };
    // Each refused case closes the server side, so every case pairs a fresh browse connection. It
    // also waits until the pool is idle so the closed connection is fully gone before the next
    // one.
    const Case kRefused[] = {
        {"list", eGetMediaFileList, ListBody("", -1)},
        {"file", eGetMediaFile, FetchBody(m_phone, "a.jpg", kPhotoFile, 0, 2)},
    };
    for (const Case& c : kRefused) {
        SCOPED_TRACE(c.name);
        CDeviceTestClient browse;
        Pair(browse, eConnBrowse, L"Phone", m_phone);
        DeviceMessage reply;
        ASSERT_TRUE(browse.Request(c.command, c.body, &reply));
        EXPECT_EQ(result::kBrowseNotAllowed, reply.code);
        EXPECT_TRUE(browse.WaitForServerClose(3000));
        ASSERT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(5000)));
    }
    {
        SCOPED_TRACE("count");
        CDeviceTestClient browse;
        Pair(browse, eConnBrowse, L"Phone", m_phone);
        DeviceMessage reply;
        ASSERT_TRUE(browse.Request(eCountNewFiles, "", &reply));
        EXPECT_EQ(0, reply.code);
        // A count is not refused without the browsing right; it answers success with a quantity of
        // 0 instead.
        EXPECT_EQ("0", CDeviceTestClient::ReadAttribute(reply.body, "NewFilesInfo", "quantity"));
    }
    ASSERT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(5000)));
    {
        SCOPED_TRACE("a sync connection still lists");
        CDeviceTestClient sync;
        Pair(sync, eConnSync, L"Phone", m_phone);
        DeviceMessage reply;
        // The right applies to browse connections only: a sync connection from the same MAC still
        // gets the one stored file.
        ASSERT_TRUE(sync.Request(eGetMediaFileList, ListBody("", -1), &reply));
        EXPECT_EQ(0, reply.code);
        EXPECT_EQ(1u, Children(reply.body, "FileListExt", "FileExt").size());
    }
}

TEST_F(DeviceCommandsTest, FetchesAStoredFileFromEveryOffset) {
    CDeviceTestClient phone;
    Pair(phone, eConnBrowse, L"Phone", m_phone);
    // 3 MiB plus 17 bytes is large enough that the transfer is not a single small write, and the
    // odd tail checks the last bytes arrive.
    const std::string bytes = Pattern(3 * 1024 * 1024 + 17);
    Place("Phone/Video/clip.mp4", bytes, 1700000000);
    const unsigned long long size = bytes.size();

    struct Case {
        unsigned long long offset;
        int code;
    };
    // An offset of 1234567 checks a resume from the middle, and an offset equal to the size gives
    // an empty but successful transfer. One byte past the end is refused with the resume mismatch
    // code.
    const Case kCases[] = {
        {0, 0}, {1234567, 0}, {size, 0}, {size + 1, result::kResumeOffsetMismatch},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.offset);
        const Fetched got =
            Fetch(phone, eGetMediaFile, FetchBody(m_phone, "clip.mp4", kVideoFile, c.offset, 2));
        EXPECT_EQ(c.code, got.code);
        if (c.code == 0) {
            // The announced size is what remains after the offset, while the hash is always of the
            // whole stored file.
            EXPECT_EQ(size - c.offset, got.size);
            EXPECT_EQ(Digest(bytes), got.hash);
            EXPECT_TRUE(got.bytes == bytes.substr(c.offset));
        }
    }
    // The connection is still in step for the next request.
    EXPECT_EQ(result::kFileNotFound,
              Fetch(phone, eGetMediaFile, FetchBody(m_phone, "none.mp4", kVideoFile, 0, 2)).code);
    // A path climbing out of the owner's folder toward the hash file is answered as not found, the
    // same as a missing file.
    EXPECT_EQ(result::kFileNotFound,
              Fetch(phone, eGetMediaFile,
                    FetchBody(m_phone, "../../../hashes.cfg", kCustomFile, 0, 2)).code);
}

TEST_F(DeviceCommandsTest, RenditionsOfRealPicturesAndAVideo) {
    // The longer reply time-out lets a slow rendition still be read as an answer rather than a
    // lost connection.
    CDeviceTestClient phone(kRenditionReplyMs);
    Pair(phone, eConnBrowse, L"Phone", m_phone);
    Place("Phone/Photo/photo.jpg", Encoded(Gradient(640, 480), ".jpg"), 1700000000);
    Place("Phone/Screenshot/shot.png", Encoded(Gradient(480, 640), ".png"), 1700000000);
    // A text file with a picture extension checks that the rendition fails on content, not on the
    // name.
    Place("Phone/Photo/notes.jpg", "just some text", 1700000000);
    bool haveVideo = false;
    {
        const fs::path video = m_storage / "Phone/Video/clip.avi";
        fs::create_directories(video.parent_path());
        // Whether an MJPG writer exists depends on the OpenCV build. When it cannot open, the
        // video cases are skipped rather than failed, and the note below says so.
        cv::VideoWriter writer(video.string(), cv::CAP_FFMPEG,
                               cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, cv::Size(320, 240));
        if (writer.isOpened()) {
            for (int i = 0; i < 20; ++i) {
                // Each of the 20 frames adds i * 5 to the first channel, saturating at 255, so
                // consecutive frames differ.
                writer.write(Gradient(320, 240) + cv::Scalar(i * 5, 0, 0));
            }
            writer.release();
            haveVideo = true;
        }
    }
    if (!haveVideo) {
        std::cout << "[ NOTE     ] no MJPG video writer here; the video renditions are not checked\n";
    }

    // The paired device's display is 300 x 500: previews get a longer side of 500.
    struct Case {
        const char* path;
        int type;
        int scale;
        int code;
        int width, height;
        const char* magic;  // first bytes of the encoding
    };
    // Previews keep the aspect ratio with a longer side of 500. For example, 640 x 480 becomes 500
    // x 375 and 480 x 640 becomes 375 x 500, while the 320 x 240 video frame is scaled up to 500 x
    // 375. Thumbnails are 200 x 200 regardless of shape. The screenshot's renditions keep the
    // encoding of their source, while the video's use the same encoding as the photo.
    const Case kCases[] = {
        {"photo.jpg", kPhotoFile, 0, 0, 200, 200, "\xFF\xD8"},
        {"photo.jpg", kPhotoFile, 1, 0, 500, 375, "\xFF\xD8"},
        {"shot.png", kScreenshotFile, 0, 0, 200, 200, "\x89PNG"},
        {"shot.png", kScreenshotFile, 1, 0, 375, 500, "\x89PNG"},
        {"clip.avi", kVideoFile, 0, 0, 200, 200, "\xFF\xD8"},
        {"clip.avi", kVideoFile, 1, 0, 500, 375, "\xFF\xD8"},
        {"notes.jpg", kPhotoFile, 0, result::kThumbnailUnsupported, 0, 0, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.path) + " scale " + std::to_string(c.scale));
        if (c.type == kVideoFile && !haveVideo) {
            continue;
        }
        const Fetched got =
            Fetch(phone, eGetMediaFile, FetchBody(m_phone, c.path, c.type, 0, c.scale));
        // ASSERT on the code: a wrong code may leave unread payload on the connection, so later
        // cases on the same client would be meaningless.
        ASSERT_EQ(c.code, got.code);
        if (c.code != 0) {
            continue;
        }
        ASSERT_EQ(got.size, got.bytes.size());
        EXPECT_EQ(Digest(got.bytes), got.hash);
        // rfind with position 0 finds the magic only as a prefix, so 0 means the bytes start with
        // it.
        EXPECT_EQ(0u, got.bytes.rfind(c.magic, 0));
        const cv::Mat decoded =
            cv::imdecode(std::vector<uchar>(got.bytes.begin(), got.bytes.end()), cv::IMREAD_COLOR);
        EXPECT_EQ(c.width, decoded.cols);
        EXPECT_EQ(c.height, decoded.rows);
    }
}

TEST_F(DeviceCommandsTest, SyncFolderFilesComeFromTheAskingDevice) {
    CDeviceTestClient tablet;
    Pair(tablet, eConnSync, L"Tablet", m_tablet);
    tablet.Close();
    // The tablet's Sync Folder file exists before the phone pairs. Below, the request names the
    // tablet as owner, yet the file is still looked up in the asking phone's folder.
    Place("Tablet/Sync Folder/t.txt", "tablet's", 1700000000);
    Place("Phone/Sync Folder/docs/p.txt", "phone's sync file", 1700000000);
    CDeviceTestClient phone;
    Pair(phone, eConnSync, L"Phone", m_phone);

    struct Case {
        const char* relPath;
        unsigned long long offset;
        int code;
        std::string bytes;
    };
    const Case kCases[] = {
        {"docs/p.txt", 0, 0, "phone's sync file"},
        {"docs/p.txt", 8, 0, "sync file"},
        {"t.txt", 0, result::kFileNotFound, ""},
        {"../../Tablet/Sync Folder/t.txt", 0, result::kFileNotFound, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.relPath);
        const std::string body = std::string(kDeclaration) + "<Root><BalancedFile relp=\"" +
                                 c.relPath + "\" lrb=\"" + std::to_string(c.offset) +
                                 "\" ownermac=\"" + m_tablet + "\"/></Root>";
        const Fetched got = Fetch(phone, eGetBalancedFile, body);
        EXPECT_EQ(c.code, got.code);
        EXPECT_EQ(c.bytes, got.bytes);
    }
}

TEST_F(DeviceCommandsTest, OnlyRegularFilesAreSentAndTheConnectionGoesOn) {
    // A short receive time-out: a connection stuck opening a pipe answers
    // nothing, and the test must say so rather than wait long.
    CDeviceTestClient phone(2000);
    Pair(phone, eConnSync, L"Phone", m_phone);
    const std::string picture = Encoded(Gradient(64, 48), ".jpg");
    const fs::path real = Place("Phone/Photo/real.jpg", picture, 1700000000);
    fs::create_directories(m_storage / "Phone/Video");
    // Opening a FIFO for reading blocks until a writer appears, so each pipe case checks the file
    // is refused before it is opened.
    for (const char* fifo : {"Phone/Photo/pipe.jpg", "Phone/Video/pipe.mp4",
                             "Phone/Sync Folder/pipe.txt"}) {
        ASSERT_EQ(0, ::mkfifo((m_storage / fifo).c_str(), 0666)) << fifo;
    }
    // The symlink points at a real readable file, yet it is refused like the pipes; only regular
    // files are sent.
    fs::create_symlink(real, m_storage / "Phone/Photo/link.jpg");

    struct Case {
        const char* name;
        int command;
        std::string body;
    };
    // This Sync Folder request carries no ownermac, so the pipe is looked up in the asking phone's
    // own Sync Folder.
    const std::string syncFolderPipe = std::string(kDeclaration) +
                                       "<Root><BalancedFile relp=\"pipe.txt\" lrb=\"0\"/></Root>";
    const Case kCases[] = {
        {"pipe, whole file", eGetMediaFile, FetchBody(m_phone, "pipe.jpg", kPhotoFile, 0, 2)},
        {"pipe, thumbnail", eGetMediaFile, FetchBody(m_phone, "pipe.jpg", kPhotoFile, 0, 0)},
        {"pipe, video frame", eGetMediaFile, FetchBody(m_phone, "pipe.mp4", kVideoFile, 0, 1)},
        {"link, whole file", eGetMediaFile, FetchBody(m_phone, "link.jpg", kPhotoFile, 0, 2)},
        {"link, thumbnail", eGetMediaFile, FetchBody(m_phone, "link.jpg", kPhotoFile, 0, 0)},
        {"pipe in the Sync Folder", eGetBalancedFile, syncFolderPipe},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(result::kFilesystemError, Fetch(phone, c.command, c.body).code);
        // Fetching a real file after each refusal shows the refused request left no partial
        // payload on the stream.
        const Fetched next =
            Fetch(phone, eGetMediaFile, FetchBody(m_phone, "real.jpg", kPhotoFile, 0, 2));
        ASSERT_EQ(0, next.code);
        EXPECT_TRUE(next.bytes == picture);
    }
}

TEST_F(DeviceCommandsTest, LinksPlantedInDeviceFoldersNeitherListNorSendOutsideFiles) {
    CDeviceTestClient phone;
    Pair(phone, eConnSync, L"Phone", m_phone);
    const std::string picture = Encoded(Gradient(64, 48), ".jpg");
    Place("Phone/Photo/real.jpg", picture, 1700000000);
    Place("Phone/Custom/notes.txt", "notes", 1700000500);
    // The outside folder sits next to the storage folder, so its files are reachable only by
    // following the links planted below.
    const fs::path outside = m_storage.parent_path() / "outside";
    fs::create_directories(outside);
    std::ofstream((outside / "secret.jpg").string(), std::ios::binary) << picture;
    // Custom files keep the device's sub-folders, so a path can name a
    // folder link there; Video is a whole category folder that is a link.
    fs::create_directory_symlink(outside, m_storage / "Phone/Custom/out");
    // The loop links point back at the folder that holds them, so a traversal that follows links
    // would recurse without end.
    fs::create_directory_symlink(m_storage / "Phone/Custom", m_storage / "Phone/Custom/loop");
    fs::create_directory_symlink(outside, m_storage / "Phone/Video");
    fs::create_directory_symlink(outside, m_storage / "Phone/Photo/out");
    fs::create_directory_symlink(m_storage / "Phone/Photo", m_storage / "Phone/Photo/loop");

    // The listing (Custom files are not browsed) completes, the loop not
    // entered, and holds only the file that is really in the storage.
    DeviceMessage reply;
    ASSERT_TRUE(phone.Request(eGetMediaFileList, ListBody("", -1), &reply));
    EXPECT_EQ(0, reply.code);
    std::vector<std::string> paths;
    for (const auto& file : Children(reply.body, "FileListExt", "FileExt")) {
        paths.push_back(file.at("relativepath"));
    }
    // Custom files are not browsed, Video is a link and Photo/out and Photo/loop are links, so the
    // only entry is the one file stored inside the storage.
    EXPECT_EQ(std::vector<std::string>{"real.jpg"}, paths);

    struct Case {
        const char* name;
        std::string body;
    };
    // Custom paths keep sub-folders, so they can name a folder link or the loop. The last case
    // names no link at all, because the whole Video category is the link.
    const Case kCases[] = {
        {"through a folder link", FetchBody(m_phone, "out/secret.jpg", kCustomFile, 0, 2)},
        {"rendition through a folder link", FetchBody(m_phone, "out/secret.jpg", kCustomFile, 0, 0)},
        {"through a loop", FetchBody(m_phone, "loop/notes.txt", kCustomFile, 0, 2)},
        {"through a linked category", FetchBody(m_phone, "secret.jpg", kVideoFile, 0, 2)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Fetched got = Fetch(phone, eGetMediaFile, c.body);
        EXPECT_EQ(result::kFilesystemError, got.code);
        // A refusal must carry no bytes, so nothing from the outside folder reaches the device.
        EXPECT_TRUE(got.bytes.empty());
    }
    const Fetched next =
        Fetch(phone, eGetMediaFile, FetchBody(m_phone, "real.jpg", kPhotoFile, 0, 2));
    ASSERT_EQ(0, next.code);
    EXPECT_TRUE(next.bytes == picture);
}

TEST_F(DeviceCommandsTest, SavesRoundTripAnyNameAndValue) {
    CDeviceTestClient phone;
    Pair(phone, eConnSync, L"Phone", m_phone);

    struct Case {
        std::string name;
        std::string value;
    };
    // These cases cover an empty value, an empty name, markup characters, path-like separators
    // with multi-byte UTF-8, and a repeated name that must replace the earlier value.
    const Case kCases[] = {
        {"level", ""},
        {"", "value of the empty name"},
        {"high score", "12 & <34> \"quoted\" 'single'"},
        {"a/b\\c:d", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"},
        {"level", "second value replaces the first"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name + "=" + c.value);
        DeviceMessage reply;
        ASSERT_TRUE(phone.Request(eSetSaves, SaveBody(c.name, c.value), &reply));
        EXPECT_EQ(0, reply.code);
        // The value sent with a read is ignored; only the name selects the save.
        ASSERT_TRUE(phone.Request(eGetSaves, SaveBody(c.name, "ignored"), &reply));
        EXPECT_EQ(0, reply.code);
        EXPECT_EQ(c.name, CDeviceTestClient::ReadAttribute(reply.body, "Save", "name"));
        EXPECT_EQ(c.value, CDeviceTestClient::ReadAttribute(reply.body, "Save", "value"));
    }
    DeviceMessage reply;
    ASSERT_TRUE(phone.Request(eGetSaves, SaveBody("never saved", "x"), &reply));
    // A name never saved reads back as an empty value.
    EXPECT_EQ("", CDeviceTestClient::ReadAttribute(reply.body, "Save", "value"));
}

TEST_F(DeviceCommandsTest, UnsupportedCommandsAndBrokenBodies) {
    struct Case {
        const char* name;
        int command;
        std::string body;
        bool closes;
    };
    // Only the HTTP-options query is ignored without closing. Every other unsupported command, and
    // every body that is not well-formed XML, makes the server close the connection.
    const Case kCases[] = {
        {"get HTTP options", eiSCSIGetHTTPOptions, "", false},
        {"set HTTP options", eiSCSISetHTTPOptions, "", true},
        {"check certificate", eiSCSICheckCert, "", true},
        {"generate certificate", eiSCSIGenerateCertRequest, "", true},
        {"broken list request", eGetMediaFileList, "<Root><FileListInfo", true},
        {"broken file request", eGetMediaFile, "<Root><FileExt", true},
        {"broken sync folder request", eGetBalancedFile, "<Root", true},
        {"broken save", eSetSaves, "<Root><Save name=", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh connection per case, since most cases end the one they use.
        CDeviceTestClient phone;
        Pair(phone, eConnSync, L"Phone", m_phone);
        ASSERT_TRUE(phone.Send(c.command, c.body));
        if (c.closes) {
            EXPECT_TRUE(phone.WaitForServerClose(3000));
            ASSERT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(5000)));
            continue;
        }
        // The ignored command gets no reply at all. A later count still works on the same
        // connection, which shows it stayed in step.
        EXPECT_TRUE(phone.ExpectSilence(300));
        DeviceMessage reply;
        ASSERT_TRUE(phone.Request(eCountNewFiles, "", &reply));
        EXPECT_EQ(0, reply.code);
        phone.Close();
        ASSERT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(5000)));
    }
}

TEST_F(DeviceCommandsTest, UploadedFilesAreListedCountedAndFetched) {
    const std::string jpeg = Encoded(Gradient(800, 600), ".jpg");
    const std::string digest = Digest(jpeg);
    CDeviceTestClient uploader;
    Pair(uploader, eConnSync, L"Phone", m_phone);
    // The header announces the hash and size of the raw bytes that follow. The relative path has a
    // DCIM folder, but the listing below shows only the file name.
    const std::string upload =
        std::string(kDeclaration) + "<Root><TransferInfo hash=\"" + digest + "\" packetsize=\"" +
        std::to_string(jpeg.size()) + "\"/><File relativepath=\"DCIM/IMG_0001.JPG\" " +
        "lastmoddate=\"2024-01-31 12:34:56\" filetype=\"1\" lastreceivedbyte=\"0\"/></Root>";
    ASSERT_TRUE(uploader.Send(eRecvMediaFile, upload));
    ASSERT_TRUE(uploader.SendRaw(jpeg.data(), jpeg.size()));
    DeviceMessage reply;
    // The reply comes only after all announced bytes have arrived, so it is read after SendRaw
    // rather than through Request.
    ASSERT_TRUE(uploader.ReadReply(&reply));
    ASSERT_EQ(0, reply.code);

    // The uploader's own file counts as new for it.
    ASSERT_TRUE(uploader.Request(eCountNewFiles, "", &reply));
    // As with files placed directly, the uploader's own new file counts as new for it.
    EXPECT_EQ("1", CDeviceTestClient::ReadAttribute(reply.body, "NewFilesInfo", "quantity"));

    CDeviceTestClient viewer(kRenditionReplyMs);
    // The viewer pairs with the tablet MAC, so its browsed-list record is separate from the
    // uploader's. That is why the file is still flagged new for it.
    Pair(viewer, eConnBrowse, L"Viewer", m_tablet);
    ASSERT_TRUE(viewer.Request(eGetMediaFileList, ListBody(m_phone, -1), &reply));
    const auto files = Children(reply.body, "FileListExt", "FileExt");
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ("IMG_0001.JPG", files[0].at("relativepath"));
    // The listed date is the lastmoddate given in the upload, not the time the file was written to
    // storage.
    EXPECT_EQ("2024-01-31 12:34:56", files[0].at("lastmoddate"));
    EXPECT_EQ(m_phone, files[0].at("ownermac"));
    EXPECT_EQ(std::to_string(jpeg.size()), files[0].at("filesize"));
    EXPECT_EQ(digest, files[0].at("hash"));
    EXPECT_EQ("true", files[0].at("new"));

    const Fetched whole =
        Fetch(viewer, eGetMediaFile, FetchBody(m_phone, "IMG_0001.JPG", kPhotoFile, 0, 2));
    EXPECT_EQ(digest, whole.hash);
    EXPECT_TRUE(whole.bytes == jpeg);
    // Scale 0 gives the 200 x 200 square even for an 800 x 600 source.
    const Fetched square =
        Fetch(viewer, eGetMediaFile, FetchBody(m_phone, "IMG_0001.JPG", kPhotoFile, 0, 0));
    const cv::Mat decoded = cv::imdecode(
        std::vector<uchar>(square.bytes.begin(), square.bytes.end()), cv::IMREAD_COLOR);
    EXPECT_EQ(200, decoded.cols);
    EXPECT_EQ(200, decoded.rows);
}
