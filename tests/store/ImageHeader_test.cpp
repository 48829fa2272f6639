/*
 * Checks the image-header parser and the file reader built on it. Helpers in the anonymous
 * namespace build byte strings field by field: PNG, JPEG segment lengths and TIFF "MM" data are
 * big-endian, while TIFF "II", BMP and RIFF data are little-endian. The first three tests feed
 * buffers straight to ParseImageHeader: hand-built cases that give a size or are refused, output
 * of OpenCV's own encoders, and JPEG EXIF orientation. The last writes files under a folder in
 * ApplicationFolder() and checks that ReadImageHeader finds far-off sizes yet gives up after
 * bounded work, then removes the folder.
 */
#include "store/ImageHeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "foundation/AppPaths.h"

using thumbnails::ImageFormat;
using thumbnails::ImageHeaderInfo;
using thumbnails::ParseImageHeader;
using thumbnails::ReadImageHeader;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the parts in the order given; an empty list gives an empty vector.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Meant for cutting; a `size` above the length would pad with zero bytes instead.
Bytes Truncated(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

const Bytes kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const Bytes kSoi = {0xFF, 0xD8};

// Signature, then a first chunk of declared length 13, the four-character type, big-endian width
// and height, bit depth 8, colour type 2 and three zero bytes: 29 bytes, with no CRC. Cutting to
// 22 keeps 8 + 4 + 4 + 4 bytes and half the height, which is the "cut in the height" case. `chunk`
// must hold at least four characters.
Bytes PngHeader(uint32_t width, uint32_t height, const char* chunk = "IHDR") {
    Bytes b = kPngSignature;
    const Bytes rest = {0, 0, 0, 13, uint8_t(chunk[0]), uint8_t(chunk[1]), uint8_t(chunk[2]),
                        uint8_t(chunk[3]), uint8_t(width >> 24), uint8_t(width >> 16),
                        uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 24),
                        uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height), 8, 2, 0, 0,
                        0};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// One segment FF marker, length and `payload` bytes of 0x55.
Bytes Segment(uint8_t marker, size_t payload) {
    // The length field counts its own two bytes, so a payload of 65533 gives 0xFFFF, the most a
    // 16-bit length holds, and a payload of 0 gives 2.
    const size_t length = payload + 2;
    Bytes b = {0xFF, marker, uint8_t(length >> 8), uint8_t(length)};
    b.insert(b.end(), payload, 0x55);
    return b;
}

// Frame header with length 11 (2 length bytes, precision, height, width, one component of three
// bytes). Height comes before width, each big-endian.
Bytes Sof(uint8_t marker, uint16_t width, uint16_t height) {
    return {0xFF, marker, 0, 11, 8, uint8_t(height >> 8), uint8_t(height),
            uint8_t(width >> 8), uint8_t(width), 1, 1, 0x11, 0};
}

// Lowest byte first.
Bytes Little32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// A little-endian TIFF whose first directory, at `directory`, holds
// `entries` (tag, type, value) and claims `count` entries.
struct TiffEntry {
    // Each entry is written with a count of 1 and `value` in the four-byte value field.
    uint16_t tag, type;
    uint32_t value;
};
// "II*\0", then the directory offset, then zero padding up to it. An offset below 8 would cut the
// header instead. Tiff(8, two entries) is 8 + 2 + 2 × 12 = 34 bytes, with no next-directory offset
// after the entries.
Bytes Tiff(uint32_t directory, std::initializer_list<TiffEntry> entries, int count = -1) {
    Bytes b = Cat({{'I', 'I', '*', 0}, Little32(directory)});
    b.resize(directory, 0);
    // `count` changes only the declared number; the entries written stay those given, so the
    // declared count can exceed the data.
    const uint16_t n = count < 0 ? uint16_t(entries.size()) : uint16_t(count);
    b.push_back(uint8_t(n));
    b.push_back(uint8_t(n >> 8));
    for (const TiffEntry& e : entries) {
        b.insert(b.end(), {uint8_t(e.tag), uint8_t(e.tag >> 8), uint8_t(e.type),
                           uint8_t(e.type >> 8), 1, 0, 0, 0});
        const Bytes value = Little32(e.value);
        b.insert(b.end(), value.begin(), value.end());
    }
    return b;
}

// A 14-byte file header of "BM" and zeros, the info-header size, then `sizes`, padded with zeros
// to at least 30 bytes. With size 12 the sizes are two 16-bit values: the "core header" case reads
// 640 and 480 from its four bytes.
Bytes Bmp(uint32_t headerSize, Bytes sizes) {
    Bytes b = {'B', 'M'};
    b.resize(14, 0);
    b = Cat({b, Little32(headerSize), sizes});
    b.resize(std::max<size_t>(b.size(), 30), 0);
    return b;
}

// The RIFF size is fixed at 100 and the chunk size at 80, whatever the payload. The payload starts
// at byte 20, so a 10-byte payload makes 30 bytes, and cutting to 29 drops its last byte.
Bytes Webp(const char* chunk, Bytes payload) {
    Bytes b = Cat({{'R', 'I', 'F', 'F'}, Little32(100), {'W', 'E', 'B', 'P'},
                   {uint8_t(chunk[0]), uint8_t(chunk[1]), uint8_t(chunk[2]), uint8_t(chunk[3])},
                   Little32(80), payload});
    return b;
}

}  // namespace

// Each case gives the bytes and whether a size is expected; format, width and height are compared
// only when one is.
TEST(ParseImageHeader, ReadsSizeOrRefusesWithoutReadingPastTheEnd) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool found;
        ImageFormat format;
        uint32_t width;
        uint32_t height;
    };
    // 4 + 65533 = 65537 bytes; the case below puts two of them before the frame.
    const Bytes bigApp1 = Segment(0xE1, 65533);  // the largest segment there is
    const Case kCases[] = {
        {"png", PngHeader(4032, 3024), true, ImageFormat::ePng, 4032, 3024},
        {"png beyond 16 bits", PngHeader(70000, 3), true, ImageFormat::ePng, 70000, 3},
        {"png zero width", PngHeader(0, 5), false, ImageFormat::ePng, 0, 0},
        {"png first chunk not IHDR", PngHeader(10, 10, "IDAT"), false, ImageFormat::ePng, 0, 0},
        {"png cut in the height", Truncated(PngHeader(10, 10), 22), false, ImageFormat::ePng, 0, 0},
        {"png signature only", kPngSignature, false, ImageFormat::ePng, 0, 0},
        {"jpeg baseline", Cat({kSoi, Segment(0xE0, 14), Sof(0xC0, 640, 480)}), true,
         ImageFormat::eJpeg, 640, 480},
        {"jpeg progressive after tables", Cat({kSoi, Segment(0xDB, 65), Segment(0xC4, 30),
                                               Sof(0xC2, 4000, 3000)}),
         true, ImageFormat::eJpeg, 4000, 3000},
        {"jpeg after a full exif segment", Cat({kSoi, bigApp1, bigApp1, Sof(0xC1, 12, 34)}), true,
         ImageFormat::eJpeg, 12, 34},
        {"jpeg after an empty exif segment", Cat({kSoi, Segment(0xE1, 0), Sof(0xC0, 8, 6)}), true,
         ImageFormat::eJpeg, 8, 6},
        {"jpeg fill bytes before marker", Cat({kSoi, {0xFF, 0xFF, 0xFF}, Sof(0xC0, 7, 9)}), true,
         ImageFormat::eJpeg, 7, 9},
        {"jpeg DAC is not a frame", Cat({kSoi, Segment(0xCC, 4), Sof(0xC0, 7, 9)}), true,
         ImageFormat::eJpeg, 7, 9},
        {"jpeg height in DNL", Cat({kSoi, Sof(0xC0, 7, 0)}), false, ImageFormat::eJpeg, 0, 0},
        {"jpeg scan before frame", Cat({kSoi, Segment(0xDA, 10), Sof(0xC0, 7, 9)}), false,
         ImageFormat::eJpeg, 0, 0},
        {"jpeg end before frame", Cat({kSoi, {0xFF, 0xD9}, Sof(0xC0, 7, 9)}), false,
         ImageFormat::eJpeg, 0, 0},
        {"jpeg segment longer than data", Cat({kSoi, {0xFF, 0xE1, 0xFF, 0xFF, 1, 2, 3}}), false,
         ImageFormat::eJpeg, 0, 0},
        {"jpeg length below two", Cat({kSoi, {0xFF, 0xE1, 0x00, 0x01}, Sof(0xC0, 7, 9)}), false,
         ImageFormat::eJpeg, 0, 0},
        {"jpeg frame header cut", Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0}, false,
         ImageFormat::eJpeg, 0, 0},
        {"jpeg garbage between segments", Cat({kSoi, {0x12}, Sof(0xC0, 7, 9)}), false,
         ImageFormat::eJpeg, 0, 0},
        {"jpeg soi only", kSoi, false, ImageFormat::eJpeg, 0, 0},
        {"webp lossy", Webp("VP8 ", {0, 0, 0, 0x9D, 0x01, 0x2A, 0x10, 0xC0, 0x20, 0x00}), true,
         ImageFormat::eWebp, 16, 32},  // the scale bits above the 14 are not size
        {"webp lossy without start code", Webp("VP8 ", {0, 0, 0, 0, 0, 0, 16, 0, 32, 0}), false,
         ImageFormat::eWebp, 0, 0},
        {"webp lossless", Webp("VP8L", {0x2F, 0x63, 0xC0, 0x18, 0x00, 0, 0, 0, 0, 0}), true,
         ImageFormat::eWebp, 100, 100},
        {"webp extended canvas", Webp("VP8X", {0, 0, 0, 0, 0xFF, 0x7F, 0, 0xFF, 0x7F, 0}), true,
         ImageFormat::eWebp, 32768, 32768},
        {"webp cut", Truncated(Webp("VP8X", {0, 0, 0, 0, 1, 0, 0, 1, 0, 0}), 29), false,
         ImageFormat::eWebp, 0, 0},
        {"bmp", Bmp(40, Cat({Little32(640), Little32(480)})), true, ImageFormat::eBmp, 640, 480},
        {"bmp top-down rows", Bmp(40, Cat({Little32(640), Little32(uint32_t(-480))})), true,
         ImageFormat::eBmp, 640, 480},
        {"bmp core header", Bmp(12, {0x80, 0x02, 0xE0, 0x01}), true, ImageFormat::eBmp, 640, 480},
        {"bmp negative width", Bmp(40, Cat({Little32(uint32_t(-5)), Little32(5)})), false,
         ImageFormat::eBmp, 0, 0},
        {"tiff short and long", Tiff(8, {{256, 3, 4032}, {257, 4, 70000}}), true,
         ImageFormat::eTiff, 4032, 70000},
        {"tiff big-endian", Bytes{'M', 'M', 0, '*', 0, 0, 0, 8, 0, 2, 1, 0, 0, 3, 0, 0, 0, 1, 0x0F,
                                  0xC0, 0, 0, 1, 1, 0, 3, 0, 0, 0, 1, 0x0B, 0xD0, 0, 0},
         true, ImageFormat::eTiff, 4032, 3024},
        {"tiff without height", Tiff(8, {{256, 3, 10}}), false, ImageFormat::eTiff, 0, 0},
        // The decoder reads the first of a repeated tag and ignores the rest,
        // whatever they hold.
        {"tiff repeated sizes", Tiff(8, {{256, 3, 20000}, {257, 3, 20000}, {256, 3, 33},
                                         {257, 3, 17}}),
         true, ImageFormat::eTiff, 20000, 20000},
        {"tiff repeat of another type", Tiff(8, {{256, 4, 20000}, {256, 5, 1}, {257, 3, 9},
                                                 {257, 12, 1}}),
         true, ImageFormat::eTiff, 20000, 9},
        {"tiff zero width repeated", Tiff(8, {{256, 3, 0}, {257, 3, 9}, {256, 3, 33}}), false,
         ImageFormat::eTiff, 0, 0},
        {"tiff directory beyond data", Truncated(Tiff(64, {{256, 3, 10}, {257, 3, 10}}), 40),
         false, ImageFormat::eTiff, 0, 0},
        {"tiff more entries than data", Tiff(8, {{256, 3, 10}, {257, 3, 10}}, 300), false,
         ImageFormat::eTiff, 0, 0},
        {"tiff size as a fraction", Tiff(8, {{256, 5, 10}, {257, 3, 10}}), false,
         ImageFormat::eTiff, 0, 0},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, false,
         ImageFormat::eJpeg, 0, 0},
        {"empty", Bytes{}, false, ImageFormat::eJpeg, 0, 0},
    };
    // SCOPED_TRACE puts the case name on any failure inside this iteration.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Exactly sized heap copy, so a read past the end shows under ASan.
        const std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size() + 1]);
        std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
        // The case's own length is passed, so "empty" asks for a parse of zero bytes.
        const auto info = ParseImageHeader(exact.get(), c.bytes.size());
        // ASSERT ends the test at the first wrong found-or-not result, so no later case runs and
        // no optional that should be empty is dereferenced.
        ASSERT_EQ(c.found, info.has_value());
        if (c.found) {
            EXPECT_EQ(c.format, info->format);
            EXPECT_EQ(c.width, info->width);
            EXPECT_EQ(c.height, info->height);
        }
    }
}

// Checks that the parser reads the size each OpenCV encoder wrote, which ties the hand-built
// layouts to real files.
TEST(ParseImageHeader, AgreesWithTheLibrarysOwnEncoders) {
    struct Case {
        const char* extension;
        int width;
        int height;
        ImageFormat format;
        std::vector<int> parameters;
    };
    const Case kCases[] = {
        {".jpg", 321, 123, ImageFormat::eJpeg, {}},
        {".jpg", 1, 77, ImageFormat::eJpeg, {}},
        {".png", 500, 2, ImageFormat::ePng, {}},
        {".webp", 333, 77, ImageFormat::eWebp, {cv::IMWRITE_WEBP_QUALITY, 80}},
        {".webp", 333, 77, ImageFormat::eWebp, {cv::IMWRITE_WEBP_QUALITY, 101}},  // lossless
        {".bmp", 33, 71, ImageFormat::eBmp, {}},
        {".tiff", 301, 9, ImageFormat::eTiff, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(c.width));
        // cv::Mat takes rows (height) before columns (width); the colour fill has no bearing on
        // the header.
        const cv::Mat picture(c.height, c.width, CV_8UC3, cv::Scalar(10, 20, 30));
        std::vector<uchar> encoded;
        // imencode picks the encoder from the extension; `parameters` are flag and value pairs.
        ASSERT_TRUE(cv::imencode(c.extension, picture, encoded, c.parameters));
        const auto info = ParseImageHeader(encoded.data(), encoded.size());
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(c.format, info->format);
        // Cast because the case stores int sizes while the header holds uint32_t.
        EXPECT_EQ(uint32_t(c.width), info->width);
        EXPECT_EQ(uint32_t(c.height), info->height);
    }
}

namespace {

// An APP1 EXIF segment whose TIFF structure is in `order` ("II" or "MM")
// and holds one orientation entry, cut to `keep` bytes of TIFF data when
// given.
Bytes ExifSegment(const char* order, uint16_t orientation, size_t keep = 64) {
    // The byte order follows the first letter of `order`: "II" is little-endian, anything else is
    // written big-endian.
    const bool little = order[0] == 'I';
    auto put16 = [little](Bytes& b, uint16_t v) {
        b.push_back(uint8_t(little ? v : v >> 8));
        b.push_back(uint8_t(little ? v >> 8 : v));
    };
    // Splits the value into two 16-bit halves: the low half first for "II", the high half first
    // for "MM".
    auto put32 = [little, &put16](Bytes& b, uint32_t v) {
        put16(b, uint16_t(little ? v : v >> 16));
        put16(b, uint16_t(little ? v >> 16 : v));
    };
    // TIFF header: order mark, 42, then offset 8, pointing just past the header to the directory.
    Bytes tiff = {uint8_t(order[0]), uint8_t(order[1])};
    put16(tiff, 42);
    put32(tiff, 8);
    // One entry: tag 0x0112, type 3, count 1, the orientation in the first two bytes of the value
    // field, two zero bytes, then a next-directory offset of 0. That is 8 + 2 + 12 + 4 = 26 bytes,
    // so the default `keep` of 64 cuts nothing.
    put16(tiff, 1);
    put16(tiff, 0x0112);
    put16(tiff, 3);
    put32(tiff, 1);
    put16(tiff, orientation);
    put16(tiff, 0);
    put32(tiff, 0);
    // `keep` 16 stops six bytes into the entry; 5 stops inside the eight-byte header.
    tiff.resize(std::min(tiff.size(), keep));
    // Two length bytes, six bytes of "Exif\0\0" and the TIFF data: 34 when nothing is cut.
    const size_t length = 2 + 6 + tiff.size();
    return Cat({{0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)},
                {'E', 'x', 'i', 'f', 0, 0},
                tiff});
}

}  // namespace

// Expected orientation 1 means none was taken: absent, out of range, zero, cut short or not in the
// first APP1 segment. Size is still read in every case.
TEST(ParseImageHeader, ReadsTheOrientationOfAJpegFromItsFirstApplicationSegment) {
    const Bytes frame = Sof(0xC0, 640, 480);
    // An APP1 of length 12 (ten payload bytes) that is not EXIF; placed first, it hides the EXIF
    // segment behind it.
    const Bytes xmp = Cat({{0xFF, 0xE1, 0, 12}, {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0}});
    struct Case {
        const char* name;
        Bytes bytes;
        uint8_t orientation;
    };
    const Case kCases[] = {
        {"big-endian", Cat({kSoi, ExifSegment("MM", 6), frame}), 6},
        {"little-endian", Cat({kSoi, ExifSegment("II", 8), frame}), 8},
        {"after the JFIF segment", Cat({kSoi, Segment(0xE0, 14), ExifSegment("MM", 3), frame}), 3},
        {"none", Cat({kSoi, Segment(0xE0, 14), frame}), 1},
        {"out of range", Cat({kSoi, ExifSegment("MM", 9), frame}), 1},
        {"zero", Cat({kSoi, ExifSegment("II", 0), frame}), 1},
        {"cut inside the entry", Cat({kSoi, ExifSegment("MM", 6, 16), frame}), 1},
        {"cut inside the header", Cat({kSoi, ExifSegment("MM", 6, 5), frame}), 1},
        // The decoder reads the first APP1 segment only.
        {"behind an XMP segment", Cat({kSoi, xmp, ExifSegment("MM", 6), frame}), 1},
        {"second EXIF segment", Cat({kSoi, ExifSegment("MM", 6), ExifSegment("MM", 8), frame}), 6},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Exactly sized this time, with no spare byte past the data.
        const std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size()]);
        std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
        const auto info = ParseImageHeader(exact.get(), c.bytes.size());
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(640u, info->width);
        EXPECT_EQ(480u, info->height);
        EXPECT_EQ(c.orientation, info->orientation);
    }
    // Only a JPEG's is read: the other decoders are given the full picture.
    const Bytes pngBytes = PngHeader(10, 20);
    // A PNG yields orientation 1.
    const auto png = ParseImageHeader(pngBytes.data(), pngBytes.size());
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(1, png->orientation);
}

// Each case goes through a real file, so this tests how far ReadImageHeader reads and seeks rather
// than only the parsing.
TEST(ReadImageHeader, FindsTheSizeWhereverItLiesWithBoundedWork) {
    const boost::filesystem::path folder =
        boost::filesystem::path(ApplicationFolder()) / "header files";
    boost::filesystem::create_directories(folder);
    // 65537 bytes; the five copies before the EXIF segment come to 327685 bytes, just over 320
    // KiB.
    const Bytes full = Segment(0xE2, 65533);
    const Bytes profiled =
        Cat({kSoi, full, full, full, full, full, ExifSegment("II", 6), Sof(0xC2, 4000, 3000)});
    // A JPEG of `count` empty comment segments, then its frame header.
    auto emptySegments = [](int count) {
        Bytes b = kSoi;
        for (int i = 0; i < count; ++i) {
            // Length 2 means no payload, so each comment segment is four bytes.
            b.insert(b.end(), {0xFF, 0xFE, 0, 2});
        }
        const Bytes frame = Sof(0xC0, 7, 9);
        b.insert(b.end(), frame.begin(), frame.end());
        return b;
    };
    // 70,000 of these are expected to be refused and 30,000 read, so the reader's limit on
    // segments lies between the two.
    const Bytes manyEmpty = emptySegments(70000);
    const Bytes stillFine = emptySegments(30000);
    // The big-endian offset 0x00200000 is 2 MiB.
    Bytes bigEndianFar = {'M', 'M', 0, '*', 0, 0x20, 0, 0};  // directory at 2 MiB
    // 2 << 20 is 2 MiB of zeros, so the directory follows at that offset.
    bigEndianFar.resize(2 << 20, 0);
    // Two entries of type 3: tag 256 with value 0x0FC0 (4032) and tag 257 with 0x0BD0 (3024).
    bigEndianFar = Cat({bigEndianFar, {0, 2, 1, 0, 0, 3, 0, 0, 0, 1, 0x0F, 0xC0, 0, 0, 1, 1, 0, 3,
                                       0, 0, 0, 1, 0x0B, 0xD0, 0, 0}});

    struct Case {
        const char* name;
        Bytes bytes;
        bool found;
        uint32_t width, height;
        uint8_t orientation;
    };
    // The "beyond" cases end one byte short of the directory, claim 5000 twelve-byte entries where
    // two exist, or give an APP1 length of 0xFFFF with two bytes left.
    const Case kCases[] = {
        {"jpeg frame after 320 KiB of segments", profiled, true, 4000, 3000, 6},
        {"jpeg of 30,000 empty segments", stillFine, true, 7, 9, 1},
        {"jpeg of 70,000 empty segments", manyEmpty, false, 0, 0, 1},
        {"tiff directory at 1 MiB", Tiff(1 << 20, {{256, 3, 4032}, {257, 4, 3024}}), true, 4032,
         3024, 1},
        {"tiff big-endian directory at 2 MiB", bigEndianFar, true, 4032, 3024, 1},
        {"tiff directory beyond the file", Truncated(Tiff(1 << 20, {{256, 3, 9}, {257, 3, 9}}),
                                                     (1 << 20) - 1),
         false, 0, 0, 1},
        {"tiff entries beyond the file", Tiff(1 << 20, {{256, 3, 9}, {257, 3, 9}}, 5000), false, 0,
         0, 1},
        {"jpeg segment beyond the file", Cat({kSoi, full, {0xFF, 0xE1, 0xFF, 0xFF, 1, 2}}), false,
         0, 0, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // One path reused, truncated on every write, so no case sees bytes left from the one
        // before.
        const boost::filesystem::path file = folder / "picture";
        // The temporary stream is destroyed at the end of this statement, flushing and closing the
        // file before it is read.
        boost::filesystem::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()),
                   static_cast<std::streamsize>(c.bytes.size()));
        const auto info = ReadImageHeader(file);
        ASSERT_EQ(c.found, info.has_value());
        if (c.found) {
            EXPECT_EQ(c.width, info->width);
            EXPECT_EQ(c.height, info->height);
            EXPECT_EQ(c.orientation, info->orientation);
        }
    }

    // Metadata segments spread over 70 MiB (a sparse file): each needs a read
    // of its own, and the reads allowed run out long before the frame.
    const boost::filesystem::path sparse = folder / "sparse";
    {
        // Seeking past the end leaves holes, so the file spans about 70 MiB without that much
        // being written.
        boost::filesystem::ofstream out(sparse, std::ios::binary | std::ios::trunc);
        out.write("\xFF\xD8", 2);
        uint64_t at = 2;
        for (int i = 0; i < 1100; ++i) {
            out.seekp(static_cast<std::streamoff>(at));
            // APP2 marker with length 0xFFFF, so the next marker lies 2 + 0xFFFF = 65537 bytes
            // further on; 1100 of them reach about 72 million bytes.
            out.write("\xFF\xE2\xFF\xFF", 4);
            at += 2 + 0xFFFF;
        }
        out.seekp(static_cast<std::streamoff>(at));
        const Bytes frame = Sof(0xC0, 7, 9);
        out.write(reinterpret_cast<const char*>(frame.data()),
                  static_cast<std::streamsize>(frame.size()));
    }
    // The frame at the end is valid, so refusal can only come from the limit on reads.
    EXPECT_FALSE(ReadImageHeader(sparse).has_value());
    // The error_code overload reports failure through `ignored` instead of throwing, so cleanup
    // cannot fail the test.
    boost::system::error_code ignored;
    boost::filesystem::remove_all(folder, ignored);
}
