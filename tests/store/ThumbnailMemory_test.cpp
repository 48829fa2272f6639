// A rendition's decode is bounded in memory: a picture is refused by the
// size the decoder will read, and one that passes that check but needs far
// more memory to decode fails inside the rendition process, whose address
// space is limited, and the next rendition is made as usual.

#include "store/CMSThumbnail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ResultCodes.h"
#include "store/detail/RenditionLimits.h"
#include "support/LoopbackSockets.h"
#include "support/PictureBomb.h"
#include "ThumbnailTestSupport.h"

using namespace thumbnail_test;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif

}  // namespace

TEST_F(ThumbnailFiles, ATiffThatNamesItsSizeTwiceIsRefusedBySizeTheDecoderReads) {
    // The decoder reads the first ImageWidth and ImageLength of a directory
    // and ignores their repeats; this file's first size is 20,000 x 20,000,
    // its repeat and its pixels those of a small honest picture.
    const fs::path twice = m_folder / "named twice.tif";
    const std::string bytes = test_support::MakeOneStripTiff(20000, 20000, 33, 17);
    WriteBytes(twice, bytes);
    const fs::path honest = m_folder / "honest.tif";
    WriteBytes(honest, test_support::MakeOneStripTiff(33, 17));

    const std::string refusal = "named twice.tif: 20000 x 20000 is beyond the decode limit";
    const size_t refusedBefore = test_support::CountLogLinesContaining(refusal);
    std::vector<char> out(3, 'x');
    EXPECT_EQ(result::kThumbnailUnsupported,
              CMSThumbnail::Make(twice, kPhoto, kSquare, 300, 500, out));
    EXPECT_TRUE(out.empty());
    // Refused by its size, before any decode, not stopped at the deadline.
    EXPECT_EQ(refusedBefore + 1, test_support::CountLogLinesContaining(refusal));
    EXPECT_EQ(0u, test_support::CountLogLinesContaining("named twice.tif took more than"));
    std::cout << "TIFF NAMING ITS SIZE TWICE: bytes=" << bytes.size() << std::endl;

    ASSERT_EQ(result::kOk, CMSThumbnail::Make(honest, kPhoto, kSquare, 300, 500, out));
    EXPECT_EQ(cv::Size(200, 200), Decode(out).size());
}

TEST_F(ThumbnailFiles, ADecodeThatNeedsFarMoreThanItsPictureFailsInsideTheRenditionProcess) {
    if (kSanitizedBuild) {
        GTEST_SKIP() << "the rendition process has no address-space limit under the sanitizers";
    }
    // The largest square picture the size check lets through, in one strip:
    // the library holds the picture and a strip buffer of four bytes a
    // pixel, more than twice the decode limit together.
    const auto side = static_cast<uint32_t>(
        std::sqrt(static_cast<double>(thumbnails::kMaxDecodedBytes) /
                  static_cast<double>(thumbnails::kDecodedBytesPerPixel)));
    ASSERT_TRUE(thumbnails::FitsPixelLimit(side, side));
    const uint64_t needed = uint64_t{side} * side * (thumbnails::kDecodedBytesPerPixel + 4);
    const uint64_t room =
        thumbnails::RenditionAddressSpaceLimit(0, std::thread::hardware_concurrency());
    if (needed <= room) {
        GTEST_SKIP() << "on " << std::thread::hardware_concurrency()
                     << " cores the rendition process has room for this decode";
    }
    const fs::path strip = m_folder / "one strip.tif";
    WriteBytes(strip, test_support::MakeOneStripTiff(side, side));

    std::vector<char> out(3, 'x');
    EXPECT_EQ(result::kThumbnailUnsupported,
              CMSThumbnail::Make(strip, kPhoto, kPreview, 300, 500, out));
    EXPECT_TRUE(out.empty());
    // It failed inside the process, not at the deadline.
    EXPECT_EQ(0u, test_support::CountLogLinesContaining("one strip.tif took more than"));

    // The server goes on: the next rendition is made as before.
    const fs::path photo = WriteImage("photo.jpg", Banded(640, 480));
    ASSERT_EQ(result::kOk, CMSThumbnail::Make(photo, kPhoto, kSquare, 300, 500, out));
    EXPECT_EQ(cv::Size(200, 200), Decode(out).size());
}
