#pragma once
// Small file and log helpers shared by the tests of the store's index files.

#include <fstream>
#include <iterator>
#include <string>

#include "foundation/CVRLog.h"
#include "support/FileContents.h"

namespace index_test {

using test_support::ReadWholeFile;
using test_support::WriteWholeFile;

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
