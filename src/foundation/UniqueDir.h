#pragma once
// Owns one folder stream (opendir, fdopendir) and closes it exactly once.

#include <dirent.h>

#include <memory>

namespace utils {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Empty when the opendir it was made from failed (errno set by that call).
using CUniqueDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace utils
