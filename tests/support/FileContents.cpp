#include "support/FileContents.h"

#include <fstream>

namespace test_support {

std::string ReadWholeFile(const boost::filesystem::path& file) {
    // In pieces, not a character at a time: the test code is unoptimised,
    // and under ThreadSanitizer on a loaded machine reading a video of a
    // few megabytes character by character took longer than the 15 s a
    // server waits for a phone's next message.
    std::ifstream in(file.string(), std::ios::binary);
    std::string bytes;
    char piece[65536];
    while (in.read(piece, sizeof(piece)) || in.gcount() > 0) {
        bytes.append(piece, static_cast<size_t>(in.gcount()));
    }
    return bytes;
}

void WriteWholeFile(const boost::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace test_support
