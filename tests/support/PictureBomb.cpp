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

}  // namespace

std::string MakePngBomb(uint32_t side) {
    std::string header;
    AppendBig32(header, side);
    AppendBig32(header, side);
    header += std::string("\x01\x00\x00\x00\x00", 5);  // 1 bit, grey, deflate, no filter, no interlace

    // Every row is its filter byte (0, none) and side / 8 bytes of zeros:
    // the picture data is zeros only, so one compressed run of rows is
    // repeated instead of compressing the whole of it.
    const size_t rowBytes = 1 + (side + 7) / 8;
    const uint32_t rowsPerRun = 256;
    const std::string run = DeflatedZeros(rowBytes * rowsPerRun);
    const std::string rest = DeflatedZeros(rowBytes * (side % rowsPerRun));
    std::string compressed("\x78\x01", 2);  // zlib header: deflate, 32 KiB window
    for (uint32_t i = 0; i < side / rowsPerRun; ++i) {
        compressed += run;
    }
    compressed += rest;
    compressed += std::string("\x03\x00", 2);  // the final, empty block
    // Adler-32 of n zero bytes: the low sum stays 1, the high one is n.
    const uint64_t total = static_cast<uint64_t>(rowBytes) * side;
    AppendBig32(compressed, static_cast<uint32_t>(((total % 65521) << 16) | 1));

    std::string png("\x89PNG\r\n\x1a\n", 8);
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "IDAT", compressed);
    AppendChunk(png, "IEND", std::string());
    return png;
}

}  // namespace test_support
