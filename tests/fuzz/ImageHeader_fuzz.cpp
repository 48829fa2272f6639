// The picture-size reader on arbitrary bytes, read from a buffer and from a
// file, which must agree: the file is read in a few pieces (the first 64 KiB,
// then 4 KiB wherever a reader asks), the buffer at once, so a header that
// lies past the first piece exercises the piece reading. A run of one byte
// value can be put into the picture to carry its rest past the first piece.
//
// Input: byte 0 the run's byte, bytes 1-2 where it goes (little-endian,
// modulo the picture's size + 1), bytes 3-4 its length in KiB (at most
// 128), then the picture. A file of at most 192 KiB costs at most some 60
// reads, well within what the file reader allows, so the readings agree
// exactly.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "store/ImageHeader.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "image header: %s\n", what);
        std::abort();
    }
}

bool Same(const std::optional<thumbnails::ImageHeaderInfo>& a,
          const std::optional<thumbnails::ImageHeaderInfo>& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return a->format == b->format && a->width == b->width && a->height == b->height &&
           a->orientation == b->orientation;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::PrepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) {
        return 0;
    }
    const uint8_t fill = data[0];
    const size_t picture = size - 5;
    const size_t at = (data[1] | (size_t{data[2]} << 8)) % (picture + 1);
    const size_t run = ((data[3] | (size_t{data[4]} << 8)) % 129) * 1024;
    std::vector<uint8_t> bytes(data + 5, data + 5 + at);
    bytes.insert(bytes.end(), run, fill);
    bytes.insert(bytes.end(), data + 5 + at, data + size);

    const auto fromBuffer = thumbnails::ParseImageHeader(bytes.data(), bytes.size());
    if (fromBuffer) {
        Check(fromBuffer->width != 0 && fromBuffer->height != 0, "a side of 0 was read");
        Check(fromBuffer->orientation >= 1 && fromBuffer->orientation <= 8,
              "an orientation outside 1 to 8");
    }
    const std::string path = fuzz_support::TemporaryHome() + "picture";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    Check(Same(fromBuffer, thumbnails::ReadImageHeader(path)),
          "the file and the buffer read differently");
    return 0;
}
