#include "store/detail/ThumbnailGeometry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace thumbnails;

TEST(TargetSize, SquareIsAlways200AndPreviewFollowsTheDisplay) {
    struct Case {
        int rows, cols, scale, displayWidth, displayHeight;
        bool ok;
        int width, height;
    };
    const Case kCases[] = {
        {3024, 4032, 0, 300, 500, true, 200, 200},
        {97, 97, 0, 300, 500, true, 200, 200},       // enlarged
        {1, 5000, 0, 0, 0, true, 200, 200},          // the square ignores the display
        {3024, 4032, 1, 300, 500, true, 500, 375},
        {4032, 3024, 1, 300, 500, true, 375, 500},
        {1080, 1920, 1, 300, 500, true, 500, 281},   // 281.25 truncated
        {1080, 1920, 7, 500, 300, true, 500, 281},   // any non-zero scale is a preview
        {640, 640, 1, 300, 500, true, 500, 500},
        {100, 50, 1, 300, 500, true, 250, 500},      // enlarged
        {1, 400, 1, 300, 500, true, 500, 1},
        {1, 501, 1, 300, 500, false, 0, 0},          // shorter side truncates to 0
        {3024, 4032, 1, 0, 0, false, 0, 0},
        {3024, 4032, 1, -5, -1, false, 0, 0},
        {3000, 4000, 1, 100000, 20000, true, 4096, 3072},  // clamped display
        {3000, 4000, 1, 2147483647, 1, true, 4096, 3072},
        {0, 10, 0, 300, 500, false, 0, 0},
        {10, 0, 1, 300, 500, false, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows) + " scale " +
                     std::to_string(c.scale) + " display " + std::to_string(c.displayWidth) +
                     "x" + std::to_string(c.displayHeight));
        const auto target = TargetSize(c.rows, c.cols, c.scale, c.displayWidth, c.displayHeight);
        ASSERT_EQ(c.ok, target.has_value());
        if (c.ok) {
            EXPECT_EQ(c.width, target->width);
            EXPECT_EQ(c.height, target->height);
        }
    }
}

TEST(SquareCrop, CentredOnTheLongerSide) {
    struct Case {
        int rows, cols;
        cv::Rect expected;
    };
    const Case kCases[] = {
        {3024, 4032, cv::Rect(504, 0, 3024, 3024)},
        {4032, 3024, cv::Rect(0, 504, 3024, 3024)},
        {10, 15, cv::Rect(2, 0, 10, 10)},   // (15 - 10) / 2 rounds down
        {97, 97, cv::Rect(0, 0, 97, 97)},
        {1, 9999, cv::Rect(4999, 0, 1, 1)},
        {9999, 1, cv::Rect(0, 4999, 1, 1)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        EXPECT_EQ(c.expected, SquareCrop(c.rows, c.cols));
    }
}

TEST(ChooseReduction, KeepsAtLeastTheRenditionsPixels) {
    struct Case {
        uint32_t width, height;
        int scale, displayWidth, displayHeight;
        int expected;
    };
    const Case kCases[] = {
        {4000, 3000, 0, 300, 500, 8},   // 375 >= 200
        {3199, 1599, 0, 300, 500, 4},   // 1599 / 8 = 199 would be too small
        {800, 400, 0, 300, 500, 2},
        {799, 399, 0, 300, 500, 1},
        {100, 100, 0, 300, 500, 1},
        {4000, 3000, 1, 300, 500, 8},   // 500 on the long side
        {4000, 3000, 1, 1170, 2532, 1}, // a large phone display needs all of it
        {4000, 3000, 1, 1000, 1000, 4},
        {4000, 3000, 1, 0, 0, 1},
        {100000, 4, 0, 300, 500, 1},    // thin: the short side decides for the square
        {40000, 30000, 1, 9000, 9000, 8},  // display clamped to 4096
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " scale " +
                     std::to_string(c.scale));
        EXPECT_EQ(c.expected, ChooseReduction(c.width, c.height, c.scale, c.displayWidth,
                                              c.displayHeight));
    }
}

TEST(FullSizeOf, UndoesTheReductionAndTurnsByTheOrientation) {
    struct Case {
        cv::Size decoded;
        uint32_t headerWidth, headerHeight;
        uint8_t orientation;
        int reduction;
        cv::Size expected;
    };
    const Case kCases[] = {
        {cv::Size(500, 375), 4000, 3000, 1, 8, cv::Size(4000, 3000)},
        {cv::Size(375, 500), 4000, 3000, 6, 8, cv::Size(3000, 4000)},  // turned a quarter
        {cv::Size(375, 500), 4000, 3000, 8, 8, cv::Size(3000, 4000)},
        {cv::Size(500, 375), 4000, 3000, 3, 8, cv::Size(4000, 3000)},  // half round: same sides
        {cv::Size(401, 201), 3201, 1601, 1, 8, cv::Size(3201, 1601)},  // rounded up by the decoder
        {cv::Size(201, 401), 3201, 1601, 5, 8, cv::Size(1601, 3201)},
        // Both sides round to 501: only the orientation tells them apart.
        {cv::Size(501, 501), 1002, 1001, 6, 2, cv::Size(1001, 1002)},
        {cv::Size(501, 501), 1002, 1001, 1, 2, cv::Size(1002, 1001)},
        // The decoder did not turn it (it read no orientation): its picture decides.
        {cv::Size(500, 375), 4000, 3000, 6, 8, cv::Size(4000, 3000)},
        {cv::Size(123, 45), 9999, 9999, 6, 1, cv::Size(123, 45)},  // not reduced: as decoded
        {cv::Size(300, 300), 2400, 2400, 7, 8, cv::Size(2400, 2400)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.decoded.width) + "x" + std::to_string(c.decoded.height) +
                     " orientation " + std::to_string(c.orientation));
        EXPECT_EQ(c.expected, FullSizeOf(c.decoded, c.headerWidth, c.headerHeight, c.orientation,
                                         c.reduction));
    }
}

TEST(FitsPixelLimit, RefusesWhatWouldNeedMoreThanAGibibyteDecoded) {
    struct Case {
        uint64_t width, height;
        bool fits;
        std::optional<int> reduction;  // the smallest JPEG decode that fits
    };
    const Case kCases[] = {
        {4032, 3024, true, 1},
        {16320, 12240, true, 1},              // a 200-megapixel camera
        {1, 1, true, 1},
        {18918, 18918, true, 1},              // 357,890,724 pixels: just within
        {18919, 18919, false, 2},
        {32768, 32768, false, 2},             // the 3 GiB picture of a small PNG
        {uint64_t{1} << 20, 1024, false, 2},  // longest side allowed, 3 GiB
        {uint64_t{1} << 20, 1 << 17, false, std::nullopt},  // not even at 1/8
        {(uint64_t{1} << 20) + 1, 1, false, std::nullopt},
        {1, (uint64_t{1} << 20) + 1, false, std::nullopt},
        {0, 10, false, std::nullopt},
        {0xFFFFFFFFu, 0xFFFFFFFFu, false, std::nullopt},  // no overflow in the product
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(c.fits, FitsPixelLimit(c.width, c.height));
        EXPECT_EQ(c.reduction, SmallestFittingReduction(c.width, c.height));
    }
    // Reduced sides round up, as the decoder's do.
    EXPECT_EQ(uint64_t{3} * 2 * 1, DecodedBytes(9, 1, 8));
    EXPECT_EQ(uint64_t{3} * 4032 * 3024, DecodedBytes(4032, 3024, 1));
}
