#pragma once
// A storage folder for tests that run the store in their own process: made
// as the server's first run makes it, with its storage marker, and in use by
// the storage manager. Without the marker the server takes the folder for a
// disk that is not there (storage lost).

#include <boost/filesystem/path.hpp>

namespace test_support {

// Makes `folder` (and its parents), marks it as the storage and points the
// storage manager at it. False when it cannot be made or marked.
[[nodiscard]] bool UseNewStorageFolder(const boost::filesystem::path& folder);

// Where the bytes of an upload to `target` wait until the file is placed.
boost::filesystem::path UploadTmpOf(const boost::filesystem::path& target);

}  // namespace test_support
