#pragma once
// The bytes of a file a test looks at or plants, read and written as they are.

#include <string>

#include <boost/filesystem/path.hpp>

namespace test_support {

// Every byte of `file`; empty when it cannot be read.
std::string ReadWholeFile(const boost::filesystem::path& file);

// Replaces the contents of `file` with `bytes`, creating it when missing.
void WriteWholeFile(const boost::filesystem::path& file, const std::string& bytes);

}  // namespace test_support
