/*
 * Recognises a picture's format by the signature at the start of its bytes and reads its stored
 * pixel size, plus a JPEG's EXIF orientation, through a CHeaderBytes that serves either a caller's
 * buffer or an open file. ParseHeader checks the signatures against the head bytes and hands off
 * to one format parser. The PNG, WebP and BMP parsers read only the head, while the JPEG and TIFF
 * parsers ask CHeaderBytes for bytes at any offset, so its range checks and read budget bound
 * them. Every parser returns nullopt rather than a result with a zero side. The two public
 * functions differ only in how the CHeaderBytes is built.
 */
#include "store/ImageHeader.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "foundation/UniqueFd.h"
#include "store/detail/HeaderBytes.h"

namespace thumbnails {
namespace {

// The bytes 0x01 0x02 give 0x0102 (258).
uint32_t ReadBig16(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 8) | p[1];
}

uint32_t ReadBig32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The bytes 0x01 0x02 give 0x0201 (513).
uint32_t ReadLittle16(const uint8_t* p) {
    return p[0] | (static_cast<uint32_t>(p[1]) << 8);
}

uint32_t ReadLittle24(const uint8_t* p) {
    return ReadLittle16(p) | (static_cast<uint32_t>(p[2]) << 16);
}

uint32_t ReadLittle32(const uint8_t* p) {
    return ReadLittle24(p) | (static_cast<uint32_t>(p[3]) << 24);
}

// The chunk length at 8..11 is not checked, only that the first chunk is IHDR; the width sits at
// 16 and the height at 20.
std::optional<ImageHeaderInfo> ParsePng(const uint8_t* data, size_t size) {
    // Signature (8) + chunk length (4) + "IHDR" (4) + width (4) + height (4).
    if (size < 24) {
        return std::nullopt;
    }
    if (data[12] != 'I' || data[13] != 'H' || data[14] != 'D' || data[15] != 'R') {
        return std::nullopt;
    }
    const uint32_t width = ReadBig32(data + 16);
    const uint32_t height = ReadBig32(data + 20);
    if (width == 0 || height == 0) {
        return std::nullopt;
    }
    return ImageHeaderInfo{ImageFormat::ePng, width, height};
}

// The orientation in the EXIF block data[0, size) of an APP1 segment
// ("Exif\0\0", then a TIFF structure whose first directory holds tag 274
// as a SHORT); 1 (as stored) when there is none or it is not 1 to 8.
uint8_t ExifOrientation(const uint8_t* data, size_t size) {
    static const uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    // Fourteen bytes cover the Exif mark and the 8-byte TIFF header, so read32(4) below stays in
    // range.
    if (size < 6 + 8 || !std::equal(kExif, kExif + 6, data)) {
        return 1;
    }
    const uint8_t* tiff = data + 6;
    const size_t tiffSize = size - 6;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) {
        return 1;
    }
    auto read16 = [&](size_t at) {
        return little ? ReadLittle16(tiff + at) : ReadBig16(tiff + at);
    };
    auto read32 = [&](size_t at) {
        return little ? ReadLittle32(tiff + at) : ReadBig32(tiff + at);
    };
    const size_t directory = read32(4);
    // directory <= tiffSize is tested before the subtraction so that it cannot wrap, which leaves
    // read16(directory) its 2 bytes.
    if (read16(2) != 42 || directory > tiffSize || tiffSize - directory < 2) {
        return 1;
    }
    const size_t entries = read16(directory);
    // Stops at the count or at the last whole entry: a tiffSize of 100 and a directory at 8 allow
    // (100 - 8 - 2) / 12 = 7 entries, whatever the count says.
    for (size_t i = 0; i < entries && (tiffSize - directory - 2) / 12 > i; ++i) {
        const size_t entry = directory + 2 + 12 * i;
        // Type 3 is SHORT, whose value fills the first 2 bytes of the value field at entry + 8.
        if (read16(entry) == 274 && read16(entry + 2) == 3) {
            const uint32_t value = read16(entry + 8);
            return value >= 1 && value <= 8 ? static_cast<uint8_t>(value) : 1;
        }
    }
    return 1;
}

// C4, C8 and CC lie among SOF0..SOF15 but are not frame headers, so they are stepped over by their
// length.
bool IsFrameHeader(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
           marker != 0xCC;
}

std::optional<ImageHeaderInfo> ParseJpeg(CHeaderBytes& bytes) {
    uint64_t pos = 2;  // past SOI
    uint8_t orientation = 1;
    bool applicationOneSeen = false;
    for (size_t segment = 0; segment < kMaxJpegSegments; ++segment) {
        uint8_t byte = 0;
        if (!bytes.Byte(pos, byte) || byte != 0xFF) {
            return std::nullopt;  // not at a marker: not a JPEG we understand
        }
        // pos ends on the first byte that is not FF, which is the marker.
        while (byte == 0xFF) {
            if (!bytes.Byte(++pos, byte)) {
                return std::nullopt;
            }
        }
        const uint8_t marker = byte;
        ++pos;
        // These markers stand alone and have no length field.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue;
        }
        // EOI, SOS or a stuffed 00 before a frame header means no size can follow in the header
        // part.
        if (marker == 0xD9 || marker == 0xDA || marker == 0x00) {
            return std::nullopt;
        }
        uint8_t field[7];
        if (!bytes.Read(pos, 2, field)) {
            return std::nullopt;
        }
        // The length counts its own 2 bytes: 2 is an empty segment, and anything less is
        // malformed.
        const uint32_t length = ReadBig16(field);
        if (length < 2) {
            return std::nullopt;
        }
        if (IsFrameHeader(marker)) {
            // length (2), precision (1), height (2), width (2)
            if (length < 7 || !bytes.Read(pos, 7, field)) {
                return std::nullopt;
            }
            // field[2] is the precision; the height comes before the width.
            const uint32_t height = ReadBig16(field + 3);
            const uint32_t width = ReadBig16(field + 5);
            if (width == 0 || height == 0) {
                return std::nullopt;
            }
            return ImageHeaderInfo{ImageFormat::eJpeg, width, height, orientation};
        }
        if (marker == 0xE1 && !applicationOneSeen) {
            // The decoder turns the picture by the first APP1 segment only.
            applicationOneSeen = true;
            // A length of 2 gives an empty block, which Read accepts and ExifOrientation reads as
            // 1; a failed read keeps orientation 1 without ending the walk.
            std::vector<uint8_t> block(length - 2);
            if (bytes.Read(pos + 2, block.size(), block.data())) {
                orientation = ExifOrientation(block.data(), block.size());
            }
        }
        // pos is at the length field, which was already read within Size(), so the subtraction
        // cannot wrap.
        if (bytes.Size() - pos < length) {
            return std::nullopt;
        }
        pos += length;
    }
    return std::nullopt;
}

std::optional<ImageHeaderInfo> Sized(ImageFormat format, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) {
        return std::nullopt;
    }
    return ImageHeaderInfo{format, width, height};
}

std::optional<ImageHeaderInfo> ParseWebp(const uint8_t* data, size_t size) {
    // Thirty bytes reach the farthest field read, the lossy height at data 28..29.
    if (size < 30) {
        return std::nullopt;
    }
    const uint8_t* chunk = data + 12;
    const uint8_t* payload = data + 20;
    if (std::equal(chunk, chunk + 4, "VP8 ")) {
        // Three frame-tag bytes precede the start code, and the top 2 bits of each side are masked
        // off.
        if (payload[3] != 0x9D || payload[4] != 0x01 || payload[5] != 0x2A) {
            return std::nullopt;
        }
        return Sized(ImageFormat::eWebp, ReadLittle16(payload + 6) & 0x3FFF,
                     ReadLittle16(payload + 8) & 0x3FFF);
    }
    if (std::equal(chunk, chunk + 4, "VP8L")) {
        if (payload[0] != 0x2F) {
            return std::nullopt;
        }
        // The bits 0x000C831F give a width of 0x31F + 1 = 800 and a height of 50 + 1 = 51.
        const uint32_t bits = ReadLittle32(payload + 1);
        return Sized(ImageFormat::eWebp, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (std::equal(chunk, chunk + 4, "VP8X")) {
        // Both sides are 24 bits stored minus one, so neither can come out 0.
        return Sized(ImageFormat::eWebp, ReadLittle24(payload + 4) + 1,
                     ReadLittle24(payload + 7) + 1);
    }
    return std::nullopt;
}

std::optional<ImageHeaderInfo> ParseBmp(const uint8_t* data, size_t size) {
    if (size < 26) {
        return std::nullopt;
    }
    const uint32_t headerSize = ReadLittle32(data + 14);
    // Only a 12-byte core header has 16-bit sides; any other header size is read as 32-bit signed.
    if (headerSize == 12) {
        return Sized(ImageFormat::eBmp, ReadLittle16(data + 18), ReadLittle16(data + 20));
    }
    const int32_t width = static_cast<int32_t>(ReadLittle32(data + 18));
    const int32_t height = static_cast<int32_t>(ReadLittle32(data + 22));
    // A negative height marks top-down rows and is negated; INT32_MIN has no positive counterpart.
    if (width <= 0 || height == INT32_MIN) {
        return std::nullopt;
    }
    return Sized(ImageFormat::eBmp, static_cast<uint32_t>(width),
                 static_cast<uint32_t>(height < 0 ? -height : height));
}

std::optional<ImageHeaderInfo> ParseTiff(CHeaderBytes& bytes, bool little) {
    auto read16 = [little](const uint8_t* p) { return little ? ReadLittle16(p) : ReadBig16(p); };
    auto read32 = [little](const uint8_t* p) { return little ? ReadLittle32(p) : ReadBig32(p); };
    if (bytes.HeadSize() < 8) {
        return std::nullopt;
    }
    const uint64_t directory = read32(bytes.Head() + 4);
    uint8_t count[2];
    // The directory offset may point anywhere, and a count past the end fails here.
    if (!bytes.Read(directory, 2, count)) {
        return std::nullopt;
    }
    // At most 65535 entries of 12 bytes: one read of under 768 KiB.
    std::vector<uint8_t> table(12 * size_t{read16(count)});
    if (!bytes.Read(directory + 2, table.size(), table.data())) {
        return std::nullopt;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    bool widthSeen = false;
    bool heightSeen = false;
    for (size_t entry = 0; entry < table.size(); entry += 12) {
        const uint8_t* fields = table.data() + entry;
        const uint32_t tag = read16(fields);
        const uint32_t type = read16(fields + 2);
        // The decoder ignores every repeat of a tag in a directory and
        // reads the first: a later ImageWidth or ImageLength is no size.
        bool& seen = tag == 256 ? widthSeen : heightSeen;
        if ((tag != 256 && tag != 257) || seen) {
            continue;
        }
        seen = true;
        uint32_t value = 0;
        if (type == 3) {
            value = read16(fields + 8);
        } else if (type == 4) {
            value = read32(fields + 8);
        } else {
            // A side of any other type rejects the whole header.
            return std::nullopt;
        }
        (tag == 256 ? width : height) = value;
    }
    // A missing tag leaves its side at 0, which Sized rejects.
    return Sized(ImageFormat::eTiff, width, height);
}

std::optional<ImageHeaderInfo> ParseHeader(CHeaderBytes& bytes) {
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const uint8_t* data = bytes.Head();
    const size_t size = bytes.HeadSize();
    // A null buffer, or a file that is not regular, is empty or could not be read, has no head to
    // parse.
    if (!bytes.IsReadable() || data == nullptr) {
        return std::nullopt;
    }
    // The signatures are tried in turn on the head, and the first match picks the parser.
    if (size >= 8 && std::equal(kPngSignature, kPngSignature + 8, data)) {
        return ParsePng(data, size);
    }
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
        return ParseJpeg(bytes);
    }
    if (size >= 12 && std::equal(data, data + 4, "RIFF") && std::equal(data + 8, data + 12, "WEBP")) {
        return ParseWebp(data, size);
    }
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
        return ParseBmp(data, size);
    }
    if (size >= 4 && std::equal(data, data + 4, "II*\0")) {
        return ParseTiff(bytes, true);
    }
    if (size >= 4 && std::equal(data, data + 4, "MM\0*")) {
        return ParseTiff(bytes, false);
    }
    return std::nullopt;
}

}  // namespace

std::optional<ImageHeaderInfo> ParseImageHeader(const uint8_t* data, size_t size) {
    CHeaderBytes bytes(data, size);
    return ParseHeader(bytes);
}

std::optional<ImageHeaderInfo> ReadImageHeader(const boost::filesystem::path& file) {
    // Non-blocking, so a pipe in the file's place cannot hold the open; the
    // byte reader refuses anything but a regular file.
    const utils::CUniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.IsValid()) {
        return std::nullopt;
    }
    // fd is declared first, so it stays open until bytes is destroyed.
    CHeaderBytes bytes(fd.Get());
    return ParseHeader(bytes);
}

}  // namespace thumbnails
