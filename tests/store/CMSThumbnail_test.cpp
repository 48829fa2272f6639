/*
 * Checks the renditions CMSThumbnail builds from picture and video files. Each case writes a file
 * into the fixture's folder and calls either the static Make with explicit display sizes or Create
 * on a request built from a CSyncDevice. It then decodes the bytes and compares their width,
 * height, encoding and, for some cases, colour. Refused inputs must return
 * result::kThumbnailUnsupported and leave the output vector empty, even when it held bytes before
 * the call. Video cases skip when this OpenCV build cannot open an MJPG writer.
 */
#include "store/CMSThumbnail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "foundation/ResultCodes.h"
#include "store/CSyncDevice.h"
#include "support/HeicFiles.h"
#include "support/PictureBomb.h"
#include "ThumbnailTestSupport.h"

using namespace thumbnail_test;

TEST_F(ThumbnailFiles, RenditionsOfStillPicturesHaveTheExpectedSizeAndEncoding) {
    struct Case {
        const char* name;
        int width, height;
        int type, scale;
        int displayWidth, displayHeight;
        int expectedWidth, expectedHeight;
        Encoding encoding;
    };
    // Square renditions are 200 x 200 whatever the source, even the 97 x 97 one. For previews the
    // longer side goes to the larger display dimension: 4032 x 3024 with display 300 x 500 gives
    // 500 x 375, and 1920 x 1080 gives 500 x 281. A 1170 x 2532 display enlarges 1600 x 1200 to
    // 2532 x 1899. A 100000 display stops at 4096 x 3072. The 8000 x 40 preview gives 500 x 2. PNG
    // output appears only for screenshots named with lowercase ".png"; the uppercase ".PNG"
    // screenshot comes back as JPEG.
    const Case kCases[] = {
        {"IMG 4032x3024.jpg", 4032, 3024, kPhoto, kSquare, 300, 500, 200, 200, Encoding::eJpeg},
        {"IMG 97.jpg", 97, 97, kPhoto, kSquare, 300, 500, 200, 200, Encoding::eJpeg},
        {"IMG wide.jpg", 4032, 3024, kPhoto, kPreview, 300, 500, 500, 375, Encoding::eJpeg},
        {"IMG tall.jpg", 3024, 4032, kPhoto, kPreview, 300, 500, 375, 500, Encoding::eJpeg},
        {"frame.jpg", 1920, 1080, kPhoto, kPreview, 300, 500, 500, 281, Encoding::eJpeg},
        {"large display.jpg", 1600, 1200, kPhoto, kPreview, 1170, 2532, 2532, 1899,
         Encoding::eJpeg},
        {"IMG_0001.png", 640, 480, kScreenshot, kSquare, 300, 500, 200, 200, Encoding::ePng},
        {"IMG_0002.png", 640, 480, kScreenshot, kPreview, 300, 500, 500, 375, Encoding::ePng},
        {"IMG_0001.PNG", 640, 480, kScreenshot, kSquare, 300, 500, 200, 200, Encoding::eJpeg},
        {"one row.png", 3000, 1, kScreenshot, kSquare, 300, 500, 200, 200, Encoding::ePng},
        {"one column.jpg", 1, 3000, kPhoto, kSquare, 300, 500, 200, 200, Encoding::eJpeg},
        {"very wide.jpg", 8000, 3, kPhoto, kSquare, 300, 500, 200, 200, Encoding::eJpeg},
        {"very wide preview.jpg", 8000, 40, kPhoto, kPreview, 300, 500, 500, 2, Encoding::eJpeg},
        {"huge display.jpg", 800, 600, kPhoto, kPreview, 100000, 100000, 4096, 3072,
         Encoding::eJpeg},
        // The other formats whose size is read before decoding.
        {"IMG.webp", 640, 480, kPhoto, kSquare, 300, 500, 200, 200, Encoding::eJpeg},
        {"scan.bmp", 640, 480, kPhoto, kPreview, 300, 500, 500, 375, Encoding::eJpeg},
        {"scan.tiff", 480, 640, kScreenshot, kSquare, 300, 500, 200, 200, Encoding::eJpeg},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Only the uppercase name gets an explicit ".png" encoding, so its content matches
        // IMG_0001.png and the two cases differ only in the name's case.
        const fs::path file = WriteImage(c.name, Banded(c.width, c.height),
                                         fs::path(c.name).extension() == ".PNG" ? ".png" : "");
        std::vector<char> out;
        ASSERT_EQ(result::kOk,
                  CMSThumbnail::Make(file, c.type, c.scale, c.displayWidth, c.displayHeight, out));
        EXPECT_EQ(c.encoding, EncodingOf(out));
        const cv::Mat picture = Decode(out);
        ASSERT_FALSE(picture.empty());
        EXPECT_EQ(c.expectedWidth, picture.cols);
        EXPECT_EQ(c.expectedHeight, picture.rows);
        EXPECT_EQ(3, picture.channels());
        // JPEG's colour subsampling smears pictures only a few pixels thin,
        // so their colours say nothing about the crop.
        const bool colourKept = std::min(c.width, c.height) >= 16 || c.encoding == Encoding::ePng;
        if (c.scale == kSquare && colourKept) {
            // The centred square is green: no red band may show.
            const cv::Scalar mean = cv::mean(picture);
            // OpenCV stores channels as BGR, so index 1 is green and index 2 is red.
            EXPECT_GT(mean[1], 200.0);
            EXPECT_LT(mean[2], 40.0);
        }
    }
}

TEST_F(ThumbnailFiles, DeviceRecordSizesThePreview) {
    const fs::path file = WriteImage("for a device.jpg", Banded(1600, 1200));
    struct Case {
        const char* name;
        int displayWidth, displayHeight;  // 0: the record's defaults (300 x 500)
        int expectedWidth, expectedHeight;
    };
    // The 1600 x 1200 source fits 300 x 500 as 500 x 375. With a 2048 x 1536 display it stays at
    // the display size. With 2532 x 1170 the longer side becomes 2532, giving a height of 1899.
    const Case kCases[] = {
        {"default display", 0, 0, 500, 375},
        {"tablet", 2048, 1536, 2048, 1536},
        {"landscape phone", 2532, 1170, 2532, 1899},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CSyncDevice device(L"Phone", "02:00:00:00:00:01");
        if (c.displayWidth != 0) {
            device.SetDeviceDisplay(c.displayWidth, c.displayHeight);
        }
        CMSThumbnail request(file, kPhoto, kPreview, device);
        ASSERT_TRUE(request.Create());
        const cv::Mat picture = Decode(request.Output());
        EXPECT_EQ(c.expectedWidth, picture.cols);
        EXPECT_EQ(c.expectedHeight, picture.rows);
        // A second Create starts from an empty output rather than appending.
        const size_t first = request.Output().size();
        // If Create appended, the second output would be twice the first one's size.
        ASSERT_TRUE(request.Create());
        EXPECT_EQ(first, request.Output().size());
    }

    CSyncDevice device(L"Phone", "02:00:00:00:00:01");
    // Type 64 is refused through the device request too, and the output stays empty.
    CMSThumbnail none(file, 64, kSquare, device);
    EXPECT_FALSE(none.Create());
    EXPECT_TRUE(none.Output().empty());
}

TEST_F(ThumbnailFiles, PhotosAreShownUprightFromTheirExifOrientation) {
    struct Case {
        const char* name;
        int width, height;
        uint8_t orientation;
        int expectedWidth, expectedHeight;
    };
    // Orientation 6 turns a 400 x 200 picture to portrait, so the preview fits 500 on its height
    // and gives 250 x 500. Orientation 3 keeps the landscape shape.
    const Case kCases[] = {
        {"turned.jpg", 400, 200, 6, 250, 500},          // 90 degrees: portrait
        {"turned large.jpg", 2400, 1200, 6, 250, 500},  // also when decoded reduced
        {"upright.jpg", 400, 200, 1, 500, 250},
        {"upside down large.jpg", 2400, 1200, 3, 500, 250},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<uchar> encoded;
        ASSERT_TRUE(cv::imencode(".jpg", Banded(c.width, c.height), encoded));
        std::string bytes(encoded.begin(), encoded.end());
        // Offset 2 is just past the JPEG start-of-image marker, so the EXIF segment becomes the
        // first segment.
        bytes.insert(2, ExifOrientationSegment(c.orientation));
        const fs::path file = m_folder / c.name;
        WriteBytes(file, bytes);

        std::vector<char> out;
        ASSERT_EQ(result::kOk, CMSThumbnail::Make(file, kPhoto, kPreview, 300, 500, out));
        const cv::Mat picture = Decode(out);
        EXPECT_EQ(c.expectedWidth, picture.cols);
        EXPECT_EQ(c.expectedHeight, picture.rows);
    }
}

TEST_F(ThumbnailFiles, NoRenditionGives5000AndAnEmptyOutput) {
    const fs::path jpeg = WriteImage("fine.jpg", Banded(64, 48));
    const fs::path text = m_folder / "notes.txt";
    WriteBytes(text, "just some words, not a picture\n");
    const fs::path fakeJpeg = m_folder / "text named.jpg";
    WriteBytes(fakeJpeg, "just some words, not a picture\n");
    const fs::path empty = m_folder / "empty.jpg";
    WriteBytes(empty, "");
    // A PNG header claiming 40000 x 40000 pixels, refused before decoding.
    const fs::path huge = m_folder / "huge.png";
    // The explicit length of 29 is needed because the literal contains NUL bytes that would
    // otherwise end the string early.
    WriteBytes(huge, std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x9c\x40\0\0\x9c\x40\x08\x02\0\0\0",
                                 29) + std::string(1000, '\0'));
    // A valid PNG of 130 KB that decodes to 3 GiB.
    const fs::path bomb = m_folder / "bomb.png";
    WriteBytes(bomb, test_support::MakePngBomb(32768));
    // A picture the library could decode, in a format whose size is not
    // read first: not decoded at all.
    const fs::path pixmap = WriteImage("photo.jpg", Banded(64, 48), ".ppm");
    const fs::path cut = m_folder / "cut.jpg";
    {
        std::vector<uchar> encoded;
        ASSERT_TRUE(cv::imencode(".jpg", Banded(640, 480), encoded));
        // The first 300 bytes of a 640 x 480 JPEG keep the header and cut off the picture data.
        WriteBytes(cut, std::string(encoded.begin(), encoded.begin() + 300));
    }

    struct Case {
        const char* name;
        fs::path file;
        int type, scale;
        int displayWidth, displayHeight;
    };
    // The refused types are 64, 128, 8 and 0, even for a valid JPEG. A display of 0 x 0 is
    // refused. A 2000 x 1 preview would scale to 500 x 0.25, so it has no row to give, whereas
    // "one row.png" succeeds as a square.
    const Case kCases[] = {
        {"custom type", jpeg, 64, kSquare, 300, 500},
        {"sync folder type", jpeg, 128, kSquare, 300, 500},
        {"unknown type", jpeg, 8, kPreview, 300, 500},
        {"no type", jpeg, 0, kSquare, 300, 500},
        {"text file", text, kPhoto, kSquare, 300, 500},
        {"text as jpeg", fakeJpeg, kScreenshot, kPreview, 300, 500},
        {"text as video", text, kVideo, kSquare, 300, 500},
        {"empty file", empty, kPhoto, kSquare, 300, 500},
        {"missing file", m_folder / "gone.jpg", kPhoto, kSquare, 300, 500},
        {"missing video", m_folder / "gone.mov", kVideo, kSquare, 300, 500},
        {"beyond the pixel limit", huge, kScreenshot, kSquare, 300, 500},
        {"small file of a 3 GiB picture", bomb, kPhoto, kPreview, 300, 500},
        {"size not readable first", pixmap, kPhoto, kSquare, 300, 500},
        {"truncated jpeg", cut, kPhoto, kSquare, 300, 500},
        {"display of no size", jpeg, kPhoto, kPreview, 0, 0},
        {"too thin for the preview", WriteImage("thin.jpg", Banded(2000, 1)), kPhoto, kPreview,
         300, 500},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The output is pre-filled so the test can see that Make clears it on refusal.
        std::vector<char> out(5, 'x');
        EXPECT_EQ(result::kThumbnailUnsupported,
                  CMSThumbnail::Make(c.file, c.type, c.scale, c.displayWidth, c.displayHeight,
                                     out));
        EXPECT_TRUE(out.empty());
    }
}

TEST_F(ThumbnailFiles, HeicPhotosAreDecodedAndBrokenOnesAnswer5000) {
    const cv::Mat stored = Banded(1200, 900);
    const fs::path photo = m_folder / "IMG_0001.HEIC";
    ASSERT_EQ("", test_support::WriteHeic(photo, stored));
    std::string bytes;
    {
        boost::filesystem::ifstream in(photo, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The container's header names a HEIC, the rest is cut off or noise.
    const fs::path cut = m_folder / "cut.heic";
    WriteBytes(cut, bytes.substr(0, bytes.size() / 2));
    const fs::path header = m_folder / "header only.heic";
    // The first 40 bytes keep the container header, and 4000 filler bytes replace everything after
    // it.
    WriteBytes(header, bytes.substr(0, 40) + std::string(4000, '\x5A'));

    struct Case {
        const char* name;
        fs::path file;
        int scale;
        int code;
        int expectedWidth, expectedHeight;
    };
    const Case kCases[] = {
        {"square", photo, kSquare, result::kOk, 200, 200},
        {"preview", photo, kPreview, result::kOk, 500, 375},
        {"cut in half", cut, kSquare, result::kThumbnailUnsupported, 0, 0},
        {"header and noise", header, kPreview, result::kThumbnailUnsupported, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The output is pre-filled so the failing cases prove it gets cleared.
        std::vector<char> out(3, 'x');
        ASSERT_EQ(c.code, CMSThumbnail::Make(c.file, kPhoto, c.scale, 300, 500, out));
        if (c.code != result::kOk) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        const cv::Mat picture = Decode(out);
        EXPECT_EQ(cv::Size(c.expectedWidth, c.expectedHeight), picture.size());
        // The bands of the picture, not a grey or green field.
        cv::Mat expected;
        // The square reference is the centred 900 x 900 crop of the 1200 x 900 picture: its x
        // offset is (1200 - 900) / 2 = 150.
        cv::resize(c.scale == kSquare ? stored(cv::Rect(150, 0, 900, 900)) : stored, expected,
                   picture.size(), 0, 0, cv::INTER_AREA);
        // A tolerance of 12 allows for JPEG loss and differences in resampling while still
        // rejecting a flat field.
        EXPECT_LT(MeanDifference(picture, expected), 12.0);
    }
}

TEST_F(ThumbnailFiles, VideoRenditionsHaveTheExpectedSize) {
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 20; ++i) {
        frames.push_back(Banded(320, 180));
    }
    const fs::path file = m_folder / "clip one.avi";
    if (!WriteVideo(file, frames)) {
        GTEST_SKIP() << "no MJPG video writer opens in this OpenCV build";
    }
    struct Case {
        int scale;
        int expectedWidth, expectedHeight;
    };
    // The 320 x 180 frames give 500 x 281 as a preview, since 180 * 500 / 320 = 281.25.
    const Case kCases[] = {
        {kSquare, 200, 200},
        {kPreview, 500, 281},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.scale);
        std::vector<char> out;
        ASSERT_EQ(result::kOk, CMSThumbnail::Make(file, kVideo, c.scale, 300, 500, out));
        // A video's rendition is JPEG whatever its name.
        EXPECT_EQ(Encoding::eJpeg, EncodingOf(out));
        const cv::Mat picture = Decode(out);
        EXPECT_EQ(c.expectedWidth, picture.cols);
        EXPECT_EQ(c.expectedHeight, picture.rows);
    }
}

TEST_F(ThumbnailFiles, VideoKeepsTheMostDetailedSampledFrame) {
    // 20 frames: the samples are frames 0, 2, 4, 6 and 8; only frame 6 (30 %)
    // is noise, the rest flat grey, so the largest encoding is frame 6's.
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 20; ++i) {
        cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(128, 128, 128));
        if (i == 6) {
            cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
        }
        frames.push_back(frame);
    }
    const fs::path file = m_folder / "one busy frame.avi";
    if (!WriteVideo(file, frames)) {
        GTEST_SKIP() << "no MJPG video writer opens in this OpenCV build";
    }
    std::vector<char> out;
    ASSERT_EQ(result::kOk, CMSThumbnail::Make(file, kVideo, kPreview, 320, 240, out));
    const cv::Mat picture = Decode(out);
    ASSERT_FALSE(picture.empty());
    cv::Scalar mean, stddev;
    cv::meanStdDev(picture, mean, stddev);
    // The grey frames have a standard deviation near zero, so only the noise frame passes this
    // bound.
    EXPECT_GT(stddev[0], 30.0) << "a flat frame was chosen";
}

TEST_F(ThumbnailFiles, VideoWithAnUnreadableSampleGivesNoRendition) {
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 40; ++i) {
        cv::Mat frame(240, 320, CV_8UC3);
        cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
        frames.push_back(frame);
    }
    // Each copy keeps the container's header (which still counts 40 frames)
    // and a share of the frames. With about a quarter, the samples at 0 % to
    // 20 % can be read and the one at 30 % cannot; with most of the file
    // every sample up to 40 % is there.
    struct Case {
        const char* name;
        int keptPercent;
        int expected;
    };
    const Case kCases[] = {
        {"cut to a quarter.avi", 25, result::kThumbnailUnsupported},
        {"cut near the end.avi", 90, result::kOk},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path file = m_folder / c.name;
        if (!WriteVideo(file, frames)) {
            GTEST_SKIP() << "no MJPG video writer opens in this OpenCV build";
        }
        // The file is truncated in place to the kept percentage, for example 25 % of 40 frames'
        // worth of data.
        fs::resize_file(file, fs::file_size(file) * c.keptPercent / 100);
        std::vector<char> out(3, 'x');
        EXPECT_EQ(c.expected, CMSThumbnail::Make(file, kVideo, kSquare, 300, 500, out));
        // The output is non-empty exactly when Make succeeds.
        EXPECT_EQ(c.expected == result::kOk, !out.empty());
    }
}

// What a camera or an editor puts ahead of the picture: an EXIF block first,
// then a colour profile in 64 KiB pieces and an extended XMP packet, here
// 320 KiB in all before the frame header.
std::string PhotoWithLargeMetadata(const std::vector<uchar>& encoded) {
    std::string metadata = ExifOrientationSegment(1);
    auto append = [&metadata](uint8_t marker, const std::string& identifier, size_t payload) {
        // The JPEG segment length counts its own two bytes, so a payload of 65533 reaches the
        // largest value of 65535.
        const size_t length = payload + 2;
        metadata += {static_cast<char>(0xFF), static_cast<char>(marker),
                     static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
        metadata += identifier;
        // Filler pads each payload after its identifier, so each segment is 65537 bytes with
        // marker and length.
        metadata += std::string(payload - identifier.size(), '\x5A');
    };
    for (int piece = 1; piece <= 4; ++piece) {
        // The profile identifier is followed by this piece's number and the total count of 4.
        append(0xE2, std::string("ICC_PROFILE\0", 12) + char(piece) + char(4), 65533);
    }
    append(0xE1, std::string("http://ns.adobe.com/xmp/extension/\0", 35), 65533);
    std::string bytes(encoded.begin(), encoded.end());
    // Like the EXIF case, the metadata goes right after the start-of-image marker. Five segments
    // of 65537 bytes total 327685 bytes, which is past the 327680 bytes of 320 KiB even before the
    // EXIF block.
    bytes.insert(2, metadata);
    return bytes;
}

TEST_F(ThumbnailFiles, PhotosWhoseSizeLiesFarIntoTheFileGetTheirRendition) {
    std::vector<uchar> encoded;
    ASSERT_TRUE(cv::imencode(".jpg", Banded(640, 480), encoded));
    const std::string profiled = PhotoWithLargeMetadata(encoded);
    ASSERT_GT(profiled.size(), 320u * 1024);
    WriteBytes(m_folder / "profiled.jpg", profiled);
    // The library's TIFF writer puts the image directory after the pixels,
    // so every TIFF of more than a few hundred KiB has it far from the start.
    cv::Mat noise(480, 640, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(255));
    const fs::path tiff = WriteImage("scan.tiff", noise);
    // Raw noise at 640 x 480 x 3 is 921600 bytes, which cannot compress enough to fall under this
    // bound.
    ASSERT_GT(fs::file_size(tiff), 512u * 1024);

    struct Case {
        const char* name;
        int scale;
        int expectedWidth, expectedHeight;
    };
    const Case kCases[] = {
        {"profiled.jpg", kSquare, 200, 200},
        {"profiled.jpg", kPreview, 500, 375},
        {"scan.tiff", kPreview, 500, 375},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + " scale " + std::to_string(c.scale));
        std::vector<char> out;
        ASSERT_EQ(result::kOk,
                  CMSThumbnail::Make(m_folder / c.name, kPhoto, c.scale, 300, 500, out));
        const cv::Mat picture = Decode(out);
        EXPECT_EQ(c.expectedWidth, picture.cols);
        EXPECT_EQ(c.expectedHeight, picture.rows);
    }
}
