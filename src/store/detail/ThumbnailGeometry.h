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

// The image library's own default decode limits (OPENCV_IO_MAX_IMAGE_PIXELS
// and the per-side limit): pictures beyond them are refused from their header
// before anything is decoded.
constexpr uint64_t kMaxSourcePixels = uint64_t{1} << 30;
constexpr uint64_t kMaxSourceSide = uint64_t{1} << 20;

// True when a width x height picture may be decoded.
bool FitsPixelLimit(uint64_t width, uint64_t height);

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

// The full-size width x height that a picture decoded at `reduction` stands
// for. EXIF orientation may have turned the decoded picture a quarter, so the
// stored header size is matched against both readings of the decoded one.
cv::Size FullSizeOf(cv::Size decoded, uint32_t headerWidth, uint32_t headerHeight,
                    int reduction);

}  // namespace thumbnails
