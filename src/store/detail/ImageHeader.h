#pragma once
// Reads a still picture's pixel size from the first bytes of its file, so a
// rendition can refuse an oversized picture, and pick a reduced JPEG decode,
// before the library allocates the whole bitmap.
//
// Layouts read (all integers big-endian):
//   PNG:  8-byte signature 89 50 4E 47 0D 0A 1A 0A, then the first chunk:
//         length (4), "IHDR", width (4), height (4), ...
//   JPEG: FF D8, then segments FF <marker> [length (2, counts itself)]...;
//         the frame header SOFn (C0..CF except C4 DHT, C8 JPG, CC DAC) holds
//         precision (1), height (2), width (2). Markers 01 and D0..D7 carry
//         no length; SOS or EOI before a frame header means none was found.
//         Any number of FF fill bytes may precede a marker.

#include <cstddef>
#include <cstdint>
#include <optional>

#include <boost/filesystem/path.hpp>

namespace thumbnails {

enum class ImageFormat { eJpeg, ePng };

struct ImageHeaderInfo {
    ImageFormat format;
    uint32_t width;
    uint32_t height;
};

// The format and stored size (before any EXIF orientation) of the picture
// in data[0, size). nullopt when the bytes are neither PNG nor JPEG, when the
// frame header lies beyond `size`, or when a side is 0 (a JPEG whose height
// comes later in a DNL segment). Never reads outside the range.
std::optional<ImageHeaderInfo> ParseImageHeader(const uint8_t* data, size_t size);

// ParseImageHeader over the first kHeaderProbeBytes of `file`; nullopt when
// the file cannot be read as well.
std::optional<ImageHeaderInfo> ReadImageHeader(const boost::filesystem::path& file);

// Camera JPEGs carry their EXIF block (with its embedded preview, at most
// 64 KiB per segment) and a few more application segments ahead of the frame
// header; 256 KiB covers them with room to spare.
constexpr size_t kHeaderProbeBytes = 256 * 1024;

}  // namespace thumbnails
