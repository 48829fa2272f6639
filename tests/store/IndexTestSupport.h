#pragma once
// Small file and log helpers shared by the tests of the store's index files.

#include <fstream>
#include <iterator>
#include <string>

#include "foundation/CVRLog.h"

namespace index_test {

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// How many times `text` appears in the log so far.
inline int CountInLog(const std::string& text) {
    const std::string log = ReadWholeFile(CVRLog::GetLogFileName());
    int count = 0;
    for (std::string::size_type at = log.find(text); at != std::string::npos;
         at = log.find(text, at + 1)) {
        ++count;
    }
    return count;
}

inline const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

}  // namespace index_test
