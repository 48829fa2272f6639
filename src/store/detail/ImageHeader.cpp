#include "store/detail/ImageHeader.h"

#include <algorithm>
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
        if (size - pos < length) {
            return std::nullopt;
        }
        pos += length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ImageHeaderInfo> ParseImageHeader(const uint8_t* data, size_t size) {
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (data == nullptr) {
        return std::nullopt;
    }
    if (size >= 8 && std::equal(kPngSignature, kPngSignature + 8, data)) {
        return ParsePng(data, size);
    }
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
        return ParseJpeg(data, size);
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
    const std::streamsize got = in.gcount();
    if (got <= 0) {
        return std::nullopt;
    }
    return ParseImageHeader(head.data(), static_cast<size_t>(got));
}

}  // namespace thumbnails
