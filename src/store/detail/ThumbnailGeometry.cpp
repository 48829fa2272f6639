/*
 * Size arithmetic for turning a stored picture into a square thumbnail or a display-sized preview.
 * FitsPixelLimit and SmallestFittingReduction bound the decoded bitmap through DecodedBytes.
 * ChooseReduction picks a decode reduction from the header size. TargetSize and SquareCrop shape
 * the result, and FullSizeOf recovers the picture's full size after a reduced decode.
 */
#include "store/detail/ThumbnailGeometry.h"

#include <algorithm>
#include <cstdlib>

namespace thumbnails {
namespace {

// D: the preview's longer side, 0 or less when the display has no size.
int PreviewSide(int displayWidth, int displayHeight) {
    return std::min(std::max(displayWidth, displayHeight), kMaxPreviewSide);
}

}  // namespace

uint64_t DecodedBytes(uint64_t width, uint64_t height, int reduction) {
    // A reduction below 1 counts as 1, and each side is divided rounding up: 4001 at reduction 8
    // gives 501.
    const uint64_t r = reduction < 1 ? 1 : static_cast<uint64_t>(reduction);
    // Sides beyond the per-side limit are clamped just past it, so the
    // product cannot overflow and still exceeds every bound.
    const uint64_t w = std::min<uint64_t>((width + r - 1) / r, kMaxSourceSide + 1);
    const uint64_t h = std::min<uint64_t>((height + r - 1) / r, kMaxSourceSide + 1);
    return w * h * kDecodedBytesPerPixel;
}

bool FitsPixelLimit(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0 || width > kMaxSourceSide || height > kMaxSourceSide) {
        return false;
    }
    return DecodedBytes(width, height, 1) <= kMaxDecodedBytes;
}

std::optional<int> SmallestFittingReduction(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0 || width > kMaxSourceSide || height > kMaxSourceSide) {
        return std::nullopt;
    }
    // Tried from least reduction up, so the first that fits keeps the most detail.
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
    if (scale == kScaleThumbnail) {
        return cv::Size(kSquareSide, kSquareSide);
    }
    const int side = PreviewSide(displayWidth, displayHeight);
    if (side <= 0) {
        return std::nullopt;
    }
    // The longer side becomes `side` and the other is scaled and truncated: rows 3000, cols 4000
    // and side 1024 give 1024 by 768.
    const double s = static_cast<double>(side) / std::max(rows, cols);
    cv::Size target(side, side);
    if (rows > cols) {
        target.width = static_cast<int>(cols * s);
    } else if (cols > rows) {
        target.height = static_cast<int>(rows * s);
    }
    // A very thin picture can truncate its short side to 0, which is refused.
    if (target.width <= 0 || target.height <= 0) {
        return std::nullopt;
    }
    return target;
}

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
            // With no display size there is nothing to aim at, so no reduction is used.
            return 1;
        }
        kept = std::max(width, height);
        needed = static_cast<uint32_t>(side);
    }
    // Tried from most reduction down: a longest side of 4000 for side 1024 gives 500 and then
    // 1000, both short, then 2000, so 2.
    for (const int reduction : {8, 4, 2}) {
        if (kept / static_cast<uint32_t>(reduction) >= needed) {
            return reduction;
        }
    }
    return 1;
}

cv::Size FullSizeOf(cv::Size decoded, uint32_t headerWidth, uint32_t headerHeight,
                    int reduction) {
    if (reduction <= 1) {
        return decoded;
    }
    const int64_t w = static_cast<int64_t>(decoded.width) * reduction;
    const int64_t h = static_cast<int64_t>(decoded.height) * reduction;
    const int64_t hw = headerWidth;
    const int64_t hh = headerHeight;
    // Each sum measures how far the scaled-up decode is from the header sizes, as stored or
    // swapped. Header 4000 by 3000, reduction 2 and decoded 1500 by 2000 give 2000 against 0, so
    // the swapped 3000 by 4000 is returned.
    const int64_t asStored = std::llabs(w - hw) + std::llabs(h - hh);
    const int64_t turned = std::llabs(w - hh) + std::llabs(h - hw);
    if (turned < asStored) {
        return cv::Size(static_cast<int>(headerHeight), static_cast<int>(headerWidth));
    }
    // The header's exact sides are returned, not the multiplied ones, so rounding in the reduced
    // decode does not show.
    return cv::Size(static_cast<int>(headerWidth), static_cast<int>(headerHeight));
}

}  // namespace thumbnails
