#pragma once
// Small picture files that decode to huge bitmaps ("decompression bombs"),
// for tests of the decode bounds. Made by streaming, so the test itself
// never holds the decoded size.

#include <cstdint>
#include <string>

namespace test_support {

// A valid PNG of `side` x `side` one-bit grey pixels, all black: a
// 32768-pixel side takes about 130 KB on disk and 3 GiB as a colour bitmap.
std::string MakePngBomb(uint32_t side);

}  // namespace test_support
