#include "support/PictureBomb.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace test_support {
namespace {

void AppendBig32(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

// length, type, data, CRC of type and data.
void AppendChunk(std::string& out, const char* type, const std::string& data) {
    AppendBig32(out, static_cast<uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    AppendBig32(out, static_cast<uint32_t>(
                         crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                               static_cast<uInt>(typed.size()))));
}

// Raw deflate blocks of `bytes` zero bytes, ending on a byte boundary and
// referring to nothing before them, so copies of them may follow each other.
std::string DeflatedZeros(size_t bytes) {
    const std::vector<Bytef> zeros(bytes, 0);
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::vector<Bytef> out(deflateBound(&stream, static_cast<uLong>(bytes)) + 64);
    stream.next_in = const_cast<Bytef*>(zeros.data());
    stream.avail_in = static_cast<uInt>(bytes);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FULL_FLUSH);
    const size_t written = out.size() - stream.avail_out;
    deflateEnd(&stream);
    return std::string(reinterpret_cast<const char*>(out.data()), written);
}

// A zlib stream of `rows` rows of `rowBytes` zero bytes each, repeating one
// compressed run of rows instead of compressing the whole of it.
std::string ZlibZeros(size_t rowBytes, uint32_t rows) {
    const uint32_t rowsPerRun = 256;
    const std::string run = DeflatedZeros(rowBytes * rowsPerRun);
    const std::string rest = DeflatedZeros(rowBytes * (rows % rowsPerRun));
    std::string compressed("\x78\x01", 2);  // zlib header: deflate, 32 KiB window
    for (uint32_t i = 0; i < rows / rowsPerRun; ++i) {
        compressed += run;
    }
    compressed += rest;
    compressed += std::string("\x03\x00", 2);  // the final, empty block
    // Adler-32 of n zero bytes: the low sum stays 1, the high one is n.
    const uint64_t total = static_cast<uint64_t>(rowBytes) * rows;
    AppendBig32(compressed, static_cast<uint32_t>(((total % 65521) << 16) | 1));
    return compressed;
}

void AppendLittle(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

}  // namespace

std::string MakePngBomb(uint32_t side) {
    std::string header;
    AppendBig32(header, side);
    AppendBig32(header, side);
    header += std::string("\x01\x00\x00\x00\x00", 5);  // 1 bit, grey, deflate, no filter, no interlace
    // Every row is its filter byte (0, none) and side / 8 bytes of zeros.
    const std::string compressed = ZlibZeros(1 + (side + 7) / 8, side);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "IDAT", compressed);
    AppendChunk(png, "IEND", std::string());
    return png;
}

std::string MakeOneStripTiff(uint32_t width, uint32_t height, uint32_t laterWidth,
                             uint32_t laterHeight) {
    const bool repeated = laterWidth != 0 && laterHeight != 0;
    const uint32_t dataWidth = repeated ? laterWidth : width;
    const uint32_t dataHeight = repeated ? laterHeight : height;
    const std::string strip = ZlibZeros(size_t{3} * dataWidth, dataHeight);
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    const uint32_t bitsAt = 8;                 // three SHORTs of 8
    const uint32_t stripAt = bitsAt + 6;       // the strip right after them
    const uint32_t directoryAt = stripAt + static_cast<uint32_t>(strip.size());
    std::vector<Entry> entries = {{256, 4, 1, width}, {257, 4, 1, height}};
    if (repeated) {
        entries.push_back({256, 3, 1, laterWidth});
        entries.push_back({257, 3, 1, laterHeight});
    }
    const std::vector<Entry> rest = {
        {258, 3, 3, bitsAt},       // BitsPerSample 8, 8, 8
        {259, 3, 1, 8},            // deflate
        {262, 3, 1, 2},            // RGB
        {273, 4, 1, stripAt},      // the one strip's offset
        {277, 3, 1, 3},            // three samples a pixel
        {278, 4, 1, dataHeight},   // every row in the one strip
        {279, 4, 1, static_cast<uint32_t>(strip.size())},
    };
    entries.insert(entries.end(), rest.begin(), rest.end());

    std::string tiff("II*\0", 4);
    AppendLittle(tiff, directoryAt, 4);
    for (int i = 0; i < 3; ++i) {
        AppendLittle(tiff, 8, 2);
    }
    tiff += strip;
    AppendLittle(tiff, static_cast<uint32_t>(entries.size()), 2);
    for (const Entry& e : entries) {
        AppendLittle(tiff, e.tag, 2);
        AppendLittle(tiff, e.type, 2);
        AppendLittle(tiff, e.count, 4);
        AppendLittle(tiff, e.value, e.type == 3 && e.count == 1 ? 2 : 4);
        if (e.type == 3 && e.count == 1) {
            AppendLittle(tiff, 0, 2);
        }
    }
    AppendLittle(tiff, 0, 4);  // no further directory
    return tiff;
}

}  // namespace test_support
