#pragma once
// The sizes of a rendition: the centred square of a thumbnail, the target of
// a preview that follows the device's display, the limits that keep a large
// display or picture from exhausting memory, and the reduced JPEG decode that
// spares a full decode when the picture is far larger than its rendition.
// Pure functions; safe from any thread.

#include <cstdint>
#include <optional>

#include <opencv2/core/types.hpp>

#include "store/MediaFileType.h"

namespace thumbnails {

// Side of the square thumbnail (scale 0), whatever the picture's size.
constexpr int kSquareSide = 200;

// The longest preview side made, whatever display a device reports: a 4096
// pixel side is beyond every phone or tablet screen and keeps the encoded
// preview below a few tens of MiB.
constexpr int kMaxPreviewSide = 4096;

// The most one decoded picture may take: three bytes per pixel, so about
// 358 million pixels (a 200-megapixel camera photo fits; a small PNG that
// claims 32768 x 32768 pixels, 3 GiB decoded, does not). Each decode costs
// its picture plus what the library and the orientation turn add to it.
constexpr uint64_t kMaxDecodedBytes = uint64_t{1} << 30;
constexpr uint64_t kDecodedBytesPerPixel = 3;
// The image library's own per-side limit.
constexpr uint64_t kMaxSourceSide = uint64_t{1} << 20;

// Bytes of a width x height picture decoded at `reduction` (1, 2, 4 or 8;
// each side rounded up, as the decoder does).
uint64_t DecodedBytes(uint64_t width, uint64_t height, int reduction);

// True when a width x height picture may be decoded in full.
bool FitsPixelLimit(uint64_t width, uint64_t height);

// The smallest JPEG decode reduction (1, 2, 4 or 8) at which the picture
// fits kMaxDecodedBytes; nullopt when none does or a side is 0 or beyond
// kMaxSourceSide.
std::optional<int> SmallestFittingReduction(uint64_t width, uint64_t height);

// The rendition size (width x height) of a picture of rows x cols for
// `scale`: 200 x 200 for the square; for a preview the longer side becomes
// D = min(max(displayWidth, displayHeight), kMaxPreviewSide) and the shorter
// trunc(shorter * D / longer). nullopt when a side would be 0 or less (a 0 x 0
// display, a picture too thin for the preview, an empty picture).
std::optional<cv::Size> TargetSize(int rows, int cols, FileScaleType scale, int displayWidth,
                                   int displayHeight);

// The centred square of a rows x cols picture whose side is the shorter of
// the two: it starts at column (cols - rows) / 2 of a wide picture, at row
// (rows - cols) / 2 of a tall one.
cv::Rect SquareCrop(int rows, int cols);

// The largest JPEG decode reduction (1, 2, 4 or 8) that still leaves at least
// the rendition's pixels: the shorter side stays >= 200 for the square, the
// longer side >= D for a preview. 1 when the rendition cannot be made at all.
int ChooseReduction(uint32_t width, uint32_t height, FileScaleType scale, int displayWidth,
                    int displayHeight);

// Whether an EXIF orientation (5 to 8) turns the picture a quarter, so
// that its upright width is its stored height.
bool SwapsSides(uint8_t orientation);

// The full-size upright width x height that a picture decoded at
// `reduction` stands for: the stored header size, its sides swapped when
// the decoder turned the picture by `orientation` a quarter. Not reduced:
// the decoded size itself.
cv::Size FullSizeOf(cv::Size decoded, uint32_t headerWidth, uint32_t headerHeight,
                    uint8_t orientation, int reduction);

}  // namespace thumbnails
