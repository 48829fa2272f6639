#pragma once
// The application folder a bench program works in.

#include <string>

#include <boost/filesystem/path.hpp>

namespace test_support {

// Makes a fresh folder from `pattern` (mkdtemp's form, ending in "XXXXXX"),
// names it in VORTAN_SYNC_HOME, loads the settings from it and makes its
// "storage" folder the media store's main folder. Empty when the folder
// cannot be made.
boost::filesystem::path PrepareBenchHome(std::string pattern);

}  // namespace test_support
