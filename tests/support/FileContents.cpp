#include "support/FileContents.h"

#include <fstream>
#include <iterator>

namespace test_support {

std::string ReadWholeFile(const boost::filesystem::path& file) {
    std::ifstream in(file.string(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace test_support
