#pragma once
// Reads a still picture's pixel size from the first bytes of its file, so a
// rendition can refuse an oversized picture, and pick a reduced JPEG decode,
// before the library allocates the whole bitmap. Pictures whose size cannot
// be read this way are not decoded at all.
//
// Layouts read (all integers big-endian):
//   PNG:  8-byte signature 89 50 4E 47 0D 0A 1A 0A, then the first chunk:
//         length (4), "IHDR", width (4), height (4), ...
//   JPEG: FF D8, then segments FF <marker> [length (2, counts itself)]...;
//         the frame header SOFn (C0..CF except C4 DHT, C8 JPG, CC DAC) holds
//         precision (1), height (2), width (2). Markers 01 and D0..D7 carry
//         no length; SOS or EOI before a frame header means none was found.
//         Any number of FF fill bytes may precede a marker.
//   WebP: "RIFF" <size> "WEBP", then the first chunk (little-endian):
//         "VP8 " lossy: frame tag (3), start code 9D 01 2A, width (2),
//                height (2), each in its low 14 bits, at data offset 0;
//         "VP8L" lossless: signature 2F, then 32 bits holding width - 1
//                (bits 0..13) and height - 1 (bits 14..27);
//         "VP8X" extended: flags (4), canvas width - 1 (3), height - 1 (3).
//   BMP:  "BM", DIB header size (4, little-endian) at 14; a 12-byte core
//         header holds width and height (2 each), any other width (4) and
//         height (4, negative for top-down rows), all from offset 18.
//   TIFF: "II*\0" (little-endian) or "MM\0*" (big-endian), the offset of
//         the first directory (4); its entry count (2) and 12-byte entries:
//         tag (2), type (2), count (4), value (4). Tags 256 and 257 give
//         width and height as SHORT (type 3) or LONG (type 4). The first
//         directory is the picture a decoder reads.

#include <cstddef>
#include <cstdint>
#include <optional>

#include <boost/filesystem/path.hpp>

namespace thumbnails {

enum class ImageFormat { eJpeg, ePng, eWebp, eBmp, eTiff };

struct ImageHeaderInfo {
    ImageFormat format;
    uint32_t width;
    uint32_t height;
};

// The format and stored size (before any EXIF orientation) of the picture
// in data[0, size). nullopt when the bytes are none of the formats above,
// when the size lies beyond `size`, or when a side is 0 (a JPEG whose height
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
