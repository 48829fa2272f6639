#pragma once
// Helpers shared by the settings and atomic-file tests: a fresh folder per
// test inside the application folder, whole-file reads, and a guard that
// caps the size of files this process may write (to make writes fail the
// way a full disk does, which works even for root).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "foundation/AppPaths.h"
#include "support/FileContents.h"

namespace settings_test {

// Names of every entry in `folder`.
inline std::set<std::string> EntriesOf(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A fresh, empty folder named after the running test; removed at the end.
class CScratchFolder {
public:
    CScratchFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_path = ApplicationFolder() + "scratch " + info->test_suite_name() + "." + info->name() +
                 "/";
        boost::filesystem::remove_all(m_path);
        boost::filesystem::create_directories(m_path);
    }
    ~CScratchFolder() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_path, ignored);
    }
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;

    // The folder, ending with '/'.
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + name; }

    // Names of every entry in the folder.
    std::set<std::string> Entries() const { return EntriesOf(m_path); }

private:
    std::string m_path;
};

inline bool Exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

using test_support::ReadWholeFile;
using test_support::WriteWholeFile;

inline ino_t InodeOf(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// While alive, no file of this process may grow past `maxBytes`: a write
// beyond it fails with EFBIG instead of raising SIGXFSZ.
class CFileSizeLimit {
public:
    explicit CFileSizeLimit(rlim_t maxBytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit capped = m_old;
        capped.rlim_cur = maxBytes;
        ::setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~CFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        ::signal(SIGXFSZ, m_oldHandler);
    }
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;

private:
    rlimit m_old{};
    sighandler_t m_oldHandler = SIG_DFL;
};

}  // namespace settings_test
