#include "support/FileContents.h"

#include <fstream>
#include <iterator>

namespace test_support {

std::string ReadWholeFile(const boost::filesystem::path& file) {
    std::ifstream in(file.string(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const boost::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace test_support
