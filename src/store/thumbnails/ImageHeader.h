#pragma once
// Reads a still picture's pixel size from its file, wherever in the file
// the header lies, so a rendition can refuse an oversized picture, and pick
// a reduced JPEG decode, before the library allocates the whole bitmap.
// Pictures whose size cannot be read this way are not decoded at all. The
// reading is bounded however the file is made: a JPEG's segments are
// stepped over by their lengths (at most kMaxJpegSegments of them) and a
// TIFF's first directory is read where its offset points, through the few
// small reads of CHeaderBytes.
//
// Layouts read (all integers big-endian):
//   PNG:  8-byte signature 89 50 4E 47 0D 0A 1A 0A, then the first chunk:
//         length (4), "IHDR", width (4), height (4), ...
//   JPEG: FF D8, then segments FF <marker> [length (2, counts itself)]...;
//         the frame header SOFn (C0..CF except C4 DHT, C8 JPG, CC DAC) holds
//         precision (1), height (2), width (2). Markers 01 and D0..D7 carry
//         no length; SOS or EOI before a frame header means none was found.
//         Any number of FF fill bytes may precede a marker. The first APP1
//         segment (E1), when it holds "Exif\0\0" and a TIFF structure (as
//         below, either byte order), gives the orientation: tag 274 of its
//         first directory, a SHORT from 1 to 8.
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
//         width and height as SHORT (type 3) or LONG (type 4); of a tag
//         repeated in the directory only the first counts, as for the
//         decoder. The first directory is the picture a decoder reads.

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
    // A JPEG's EXIF orientation, which the decoder applies: 1 as stored,
    // 2 to 8 mirrored or turned (5 to 8 swap the sides). 1 for the other
    // formats, whose decoders are not asked for a reduced picture.
    uint8_t orientation = 1;
};

// Segments a JPEG may have before its frame header: as many as the
// smallest (4-byte) segments that fill 256 KiB.
constexpr size_t kMaxJpegSegments = 65536;

// The format, stored size (before any orientation) and orientation of the
// picture in data[0, size). nullopt when the bytes are none of the formats
// above, when the size lies beyond `size`, or when a side is 0 (a JPEG whose
// height comes later in a DNL segment). Never reads outside the range.
std::optional<ImageHeaderInfo> ParseImageHeader(const uint8_t* data, size_t size);

// The same for the regular file `file`, read where its header lies; nullopt
// as well when it is not a regular file, cannot be read, or its header is
// not found within the reads CHeaderBytes allows.
std::optional<ImageHeaderInfo> ReadImageHeader(const boost::filesystem::path& file);

}  // namespace thumbnails
