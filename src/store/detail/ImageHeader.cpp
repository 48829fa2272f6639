/*
 * Sniffs the leading bytes of a picture to learn its format and stored pixel size without decoding
 * it. ParseImageHeader matches each format's signature in turn and hands the whole buffer to that
 * format's parser. Each parser compares `size` with the offsets it reads and returns nullopt on
 * any layout it does not follow. ReadImageHeader feeds it the first kHeaderProbeBytes of a file,
 * so a size stored past that point is not found.
 */
#include "store/detail/ImageHeader.h"

#include <algorithm>
#include <cstdint>
#include <boost/filesystem/fstream.hpp>
#include <vector>

namespace thumbnails {
namespace {

uint32_t ReadBig16(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 8) | p[1];
}

uint32_t ReadBig32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

std::optional<ImageHeaderInfo> ParsePng(const uint8_t* data, size_t size) {
    // Signature (8) + chunk length (4) + "IHDR" (4) + width (4) + height (4).
    if (size < 24) {
        return std::nullopt;
    }
    // Only the first chunk is looked at: a PNG whose first chunk is not IHDR is refused.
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

bool IsFrameHeader(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
           marker != 0xCC;
}

// Called only after the caller has matched FF D8, so the walk starts at offset 2. Each pass must
// land on an FF. Segments with a length are skipped whole, since the length counts its own two
// bytes: an APP1 of length 0x0010 at pos moves pos on by 16.
std::optional<ImageHeaderInfo> ParseJpeg(const uint8_t* data, size_t size) {
    size_t pos = 2;  // past SOI
    while (pos < size) {
        if (data[pos] != 0xFF) {
            return std::nullopt;  // not at a marker: not a JPEG we understand
        }
        while (pos < size && data[pos] == 0xFF) {
            ++pos;
        }
        if (pos >= size) {
            return std::nullopt;
        }
        const uint8_t marker = data[pos++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue;
        }
        // A 00 after FF is a stuffed byte, not a marker, so these bytes are not a segment
        // boundary.
        if (marker == 0xD9 || marker == 0xDA || marker == 0x00) {
            return std::nullopt;
        }
        if (size - pos < 2) {
            return std::nullopt;
        }
        const uint32_t length = ReadBig16(data + pos);
        if (length < 2) {
            return std::nullopt;
        }
        if (IsFrameHeader(marker)) {
            // length (2), precision (1), height (2), width (2)
            if (length < 7 || size - pos < 7) {
                return std::nullopt;
            }
            const uint32_t height = ReadBig16(data + pos + 3);
            const uint32_t width = ReadBig16(data + pos + 5);
            if (width == 0 || height == 0) {
                return std::nullopt;
            }
            return ImageHeaderInfo{ImageFormat::eJpeg, width, height};
        }
        // A segment running past the probed bytes ends the search rather than guessing.
        if (size - pos < length) {
            return std::nullopt;
        }
        pos += length;
    }
    return std::nullopt;
}

uint32_t ReadLittle16(const uint8_t* p) {
    return p[0] | (static_cast<uint32_t>(p[1]) << 8);
}

uint32_t ReadLittle24(const uint8_t* p) {
    return ReadLittle16(p) | (static_cast<uint32_t>(p[2]) << 16);
}

uint32_t ReadLittle32(const uint8_t* p) {
    return ReadLittle24(p) | (static_cast<uint32_t>(p[3]) << 24);
}

std::optional<ImageHeaderInfo> Sized(ImageFormat format, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) {
        return std::nullopt;
    }
    return ImageHeaderInfo{format, width, height};
}

std::optional<ImageHeaderInfo> ParseWebp(const uint8_t* data, size_t size) {
    // 30 covers the 12-byte RIFF header, the 8-byte chunk header and the furthest payload read, 10
    // bytes for VP8 and VP8X.
    if (size < 30) {
        return std::nullopt;
    }
    const uint8_t* chunk = data + 12;
    const uint8_t* payload = data + 20;
    if (std::equal(chunk, chunk + 4, "VP8 ")) {
        if (payload[3] != 0x9D || payload[4] != 0x01 || payload[5] != 0x2A) {
            return std::nullopt;
        }
        // The top two bits of each 16-bit field are masked off: bytes 80 02 read 0x0280, which is
        // 640.
        return Sized(ImageFormat::eWebp, ReadLittle16(payload + 6) & 0x3FFF,
                     ReadLittle16(payload + 8) & 0x3FFF);
    }
    if (std::equal(chunk, chunk + 4, "VP8L")) {
        if (payload[0] != 0x2F) {
            return std::nullopt;
        }
        const uint32_t bits = ReadLittle32(payload + 1);
        // Both sides are stored less one: low 14 bits holding 639 give a width of 640.
        return Sized(ImageFormat::eWebp, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (std::equal(chunk, chunk + 4, "VP8X")) {
        return Sized(ImageFormat::eWebp, ReadLittle24(payload + 4) + 1,
                     ReadLittle24(payload + 7) + 1);
    }
    return std::nullopt;
}

std::optional<ImageHeaderInfo> ParseBmp(const uint8_t* data, size_t size) {
    if (size < 26) {
        return std::nullopt;
    }
    // A 12-byte core header stores unsigned 16-bit sides; every other header size is read as the
    // signed 32-bit form.
    const uint32_t headerSize = ReadLittle32(data + 14);
    if (headerSize == 12) {
        return Sized(ImageFormat::eBmp, ReadLittle16(data + 18), ReadLittle16(data + 20));
    }
    const int32_t width = static_cast<int32_t>(ReadLittle32(data + 18));
    const int32_t height = static_cast<int32_t>(ReadLittle32(data + 22));
    // INT32_MIN is refused because its negation does not fit; a negative height is made positive,
    // since it only marks the row order.
    if (width <= 0 || height == INT32_MIN) {
        return std::nullopt;
    }
    return Sized(ImageFormat::eBmp, static_cast<uint32_t>(width),
                 static_cast<uint32_t>(height < 0 ? -height : height));
}

std::optional<ImageHeaderInfo> ParseTiff(const uint8_t* data, size_t size, bool little) {
    auto read16 = [&](size_t at) { return little ? ReadLittle16(data + at) : ReadBig16(data + at); };
    auto read32 = [&](size_t at) { return little ? ReadLittle32(data + at) : ReadBig32(data + at); };
    if (size < 8) {
        return std::nullopt;
    }
    // The directory offset comes from the header; one placed past the probed bytes yields nullopt.
    const size_t directory = read32(4);
    if (directory > size || size - directory < 2) {
        return std::nullopt;
    }
    const size_t entries = read16(directory);
    // Dividing the room left by 12 keeps the check in range: with 30 bytes after the count, 3
    // entries do not fit, since 30 / 12 is 2.
    if ((size - directory - 2) / 12 < entries) {
        return std::nullopt;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    for (size_t i = 0; i < entries; ++i) {
        const size_t entry = directory + 2 + 12 * i;
        const uint32_t tag = read16(entry);
        const uint32_t type = read16(entry + 2);
        // Only tags 256 and 257 are used; any other entry is passed over whatever its type, and a
        // repeated tag keeps its last value.
        if (tag != 256 && tag != 257) {
            continue;
        }
        uint32_t value = 0;
        if (type == 3) {
            value = read16(entry + 8);
        } else if (type == 4) {
            value = read32(entry + 8);
        } else {
            return std::nullopt;
        }
        (tag == 256 ? width : height) = value;
    }
    // A directory lacking either tag leaves that side 0, which Sized turns into nullopt.
    return Sized(ImageFormat::eTiff, width, height);
}

}  // namespace

std::optional<ImageHeaderInfo> ParseImageHeader(const uint8_t* data, size_t size) {
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (data == nullptr) {
        return std::nullopt;
    }
    // Signatures are tried in this order and the first match decides; each test checks that `size`
    // covers the bytes it compares.
    if (size >= 8 && std::equal(kPngSignature, kPngSignature + 8, data)) {
        return ParsePng(data, size);
    }
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
        return ParseJpeg(data, size);
    }
    if (size >= 12 && std::equal(data, data + 4, "RIFF") && std::equal(data + 8, data + 12, "WEBP")) {
        return ParseWebp(data, size);
    }
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
        return ParseBmp(data, size);
    }
    if (size >= 4 && std::equal(data, data + 4, "II*\0")) {
        return ParseTiff(data, size, true);
    }
    if (size >= 4 && std::equal(data, data + 4, "MM\0*")) {
        return ParseTiff(data, size, false);
    }
    return std::nullopt;
}

std::optional<ImageHeaderInfo> ReadImageHeader(const boost::filesystem::path& file) {
    boost::filesystem::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<uint8_t> head(kHeaderProbeBytes);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // gcount gives how many bytes were read, fewer than the buffer for a short file; an empty file
    // leaves nothing to parse.
    const std::streamsize got = in.gcount();
    if (got <= 0) {
        return std::nullopt;
    }
    return ParseImageHeader(head.data(), static_cast<size_t>(got));
}

}  // namespace thumbnails
