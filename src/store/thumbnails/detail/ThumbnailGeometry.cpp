/*
 * Pure size arithmetic for renditions: the decode-memory budget, the choice of a reduced JPEG
 * decode, the target size of a square thumbnail or display-bound preview, the centred square crop,
 * and the full upright size behind a reduced decode. DecodedBytes is the one cost measure that
 * FitsPixelLimit and SmallestFittingReduction compare against kMaxDecodedBytes. TargetSize and
 * ChooseReduction both size a preview through PreviewSide, so they agree on D. No state is kept
 * between calls.
 */
#include "store/detail/ThumbnailGeometry.h"

#include <algorithm>

namespace thumbnails {
namespace {

// D: the preview's longer side, 0 or less when the display has no size.
int PreviewSide(int displayWidth, int displayHeight) {
    // Clamped only from above; a 0 x 0 display gives 0, which both callers treat as no preview.
    return std::min(std::max(displayWidth, displayHeight), kMaxPreviewSide);
}

}  // namespace

uint64_t DecodedBytes(uint64_t width, uint64_t height, int reduction) {
    // A reduction below 1 counts as 1, so 0 or a negative value never divides by zero.
    const uint64_t r = reduction < 1 ? 1 : static_cast<uint64_t>(reduction);
    // Sides beyond the per-side limit are clamped just past it, so the
    // product cannot overflow and still exceeds every bound.
    const uint64_t w = std::min<uint64_t>((width + r - 1) / r, kMaxSourceSide + 1);
    const uint64_t h = std::min<uint64_t>((height + r - 1) / r, kMaxSourceSide + 1);
    return w * h * kDecodedBytesPerPixel;
}

bool FitsPixelLimit(uint64_t width, uint64_t height) {
    // A side beyond the per-side limit is refused even when the product would fit, as with 2000000
    // x 1.
    if (width == 0 || height == 0 || width > kMaxSourceSide || height > kMaxSourceSide) {
        return false;
    }
    return DecodedBytes(width, height, 1) <= kMaxDecodedBytes;
}

std::optional<int> SmallestFittingReduction(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0 || width > kMaxSourceSide || height > kMaxSourceSide) {
        return std::nullopt;
    }
    // Tried from the smallest reduction up, so the first fit keeps the most detail. For example,
    // 40000 x 30000 needs 3.6e9 bytes at 1 and 9e8 at 2 (20000 x 15000 x 3), which is within
    // 1073741824, so the result is 2.
    for (const int reduction : {1, 2, 4, 8}) {
        if (DecodedBytes(width, height, reduction) <= kMaxDecodedBytes) {
            return reduction;
        }
    }
    return std::nullopt;
}

std::optional<cv::Size> TargetSize(int rows, int cols, FileScaleType scale, int displayWidth,
                                   int displayHeight) {
    if (rows <= 0 || cols <= 0) {
        return std::nullopt;
    }
    // The square ignores the display size entirely.
    if (scale == kScaleThumbnail) {
        return cv::Size(kSquareSide, kSquareSide);
    }
    const int side = PreviewSide(displayWidth, displayHeight);
    if (side <= 0) {
        return std::nullopt;
    }
    // For example, with rows 3000, cols 4000 and D 2048, s is 0.512: the width stays 2048 and the
    // height is trunc(3000 * 0.512) = 1536. A square picture keeps D x D. A picture of 1 row and
    // 5000 cols gives height trunc(0.4096) = 0, which is refused below.
    const double s = static_cast<double>(side) / std::max(rows, cols);
    cv::Size target(side, side);
    if (rows > cols) {
        target.width = static_cast<int>(cols * s);
    } else if (cols > rows) {
        target.height = static_cast<int>(rows * s);
    }
    if (target.width <= 0 || target.height <= 0) {
        return std::nullopt;
    }
    return target;
}

// Integer halving leaves an odd leftover on the far side. For 5 rows x 8 cols, the crop starts at
// column 1, leaving 1 column on the left and 2 on the right.
cv::Rect SquareCrop(int rows, int cols) {
    if (rows < cols) {
        return cv::Rect((cols - rows) / 2, 0, rows, rows);
    }
    return cv::Rect(0, (rows - cols) / 2, cols, cols);
}

int ChooseReduction(uint32_t width, uint32_t height, FileScaleType scale, int displayWidth,
                    int displayHeight) {
    uint32_t kept = 0;
    uint32_t needed = 0;
    if (scale == kScaleThumbnail) {
        kept = std::min(width, height);
        needed = kSquareSide;
    } else {
        const int side = PreviewSide(displayWidth, displayHeight);
        if (side <= 0) {
            // No preview can be made, so no reduction is taken.
            return 1;
        }
        kept = std::max(width, height);
        needed = static_cast<uint32_t>(side);
    }
    // Tried from the largest reduction down, so the first that keeps `needed` pixels wins. A 6000
    // x 4000 photo for the square keeps 4000, and 4000 / 8 = 500 >= 200 gives 8. For a 2560
    // preview it keeps 6000: 750 and 1500 fall short, and 3000 passes, giving 2.
    for (const int reduction : {8, 4, 2}) {
        if (kept / static_cast<uint32_t>(reduction) >= needed) {
            return reduction;
        }
    }
    return 1;
}

bool SwapsSides(uint8_t orientation) {
    return orientation >= 5 && orientation <= 8;
}

cv::Size FullSizeOf(cv::Size decoded, uint32_t headerWidth, uint32_t headerHeight,
                    uint8_t orientation, int reduction) {
    // Without a reduction the decoded picture is already full size and upright.
    if (reduction <= 1) {
        return decoded;
    }
    const cv::Size stored(static_cast<int>(headerWidth), static_cast<int>(headerHeight));
    const cv::Size turned(stored.height, stored.width);
    const cv::Size upright = SwapsSides(orientation) ? turned : stored;
    const cv::Size other = SwapsSides(orientation) ? stored : turned;
    // The decoder rounds each reduced side up.
    const auto decodesTo = [&](cv::Size full) {
        // For example, take header 4000 x 3000, orientation 6 and reduction 8: upright is 3000 x
        // 4000, which decodes to 375 x 500. Had the picture come out 500 x 375, the unturned 4000
        // x 3000 matches instead and is returned.
        return (static_cast<int64_t>(full.width) + reduction - 1) / reduction == decoded.width &&
               (static_cast<int64_t>(full.height) + reduction - 1) / reduction == decoded.height;
    };
    // Should the decoder have read another orientation than the header's
    // (it rejects a damaged EXIF block), the picture it made decides.
    if (!decodesTo(upright) && decodesTo(other)) {
        return other;
    }
    // When neither candidate matches, the header's upright size is kept.
    return upright;
}

}  // namespace thumbnails
