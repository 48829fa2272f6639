#pragma once
// Scratch folders for the storage manager tests: one folder per test under
// the application folder (whose name holds a space), removed afterwards, and
// small helpers to lay out files in it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/AppPaths.h"
#include "support/FileContents.h"

namespace surveyor_test {

namespace fs = boost::filesystem;

class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("surveyor ") + info->test_suite_name() + "." + info->name();
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        m_root = fs::path(ApplicationFolder()) / name;
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    void TearDown() override {
        boost::system::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    fs::path m_root;
};

inline void WriteFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file.string(), std::ios::binary);
    out << bytes;
}

inline std::string ReadFile(const fs::path& file) { return test_support::ReadWholeFile(file); }

inline unsigned Mode(const fs::path& p) {
    struct stat info {};
    if (::lstat(p.c_str(), &info) != 0) {
        return 0xFFFFFFFFu;
    }
    return info.st_mode & 07777;
}

}  // namespace surveyor_test
