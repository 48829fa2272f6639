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

// A valid TIFF of `width` x `height` black RGB pixels in one deflate strip,
// which the image library reads whole into a buffer of four bytes a pixel
// beside the picture: a 1 MB file that passes the size check at the decode
// limit needs more than twice the picture to decode. With `laterWidth` and
// `laterHeight` the directory names a second size after the first, and the
// strip holds that second size's pixels, so the file looks like an honest
// small picture to a reader that takes the last size.
std::string MakeOneStripTiff(uint32_t width, uint32_t height, uint32_t laterWidth = 0,
                             uint32_t laterHeight = 0);

}  // namespace test_support
