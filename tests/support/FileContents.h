#pragma once
// The bytes of a file a test wants to look at, read as they are.

#include <string>

#include <boost/filesystem/path.hpp>

namespace test_support {

// Every byte of `file`; empty when it cannot be read.
std::string ReadWholeFile(const boost::filesystem::path& file);

}  // namespace test_support
