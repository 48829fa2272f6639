// Opens below a folder that never cross a symbolic link, both through
// openat2 and element by element (as on a kernel without it): what opens,
// what is refused with which errno, and the folders made on the way.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "SurveyorTestSupport.h"
#include "foundation/UniqueFd.h"
#include "store/detail/BeneathOpen.h"

using surveyor_test::Mode;
using surveyor_test::ReadFile;
using surveyor_test::WriteFile;
namespace fs = boost::filesystem;

namespace {

class BeneathOpenTest : public surveyor_test::ScratchTest,
                        public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        storage::UseElementByElementOpens(GetParam());
        m_base = m_root / "base";
        WriteFile(m_base / "a" / "file.txt", "inside");
        WriteFile(m_root / "outside" / "file.txt", "outside");
        fs::create_directory_symlink(m_root / "outside", m_base / "out");
        fs::create_directory_symlink(m_base / "a", m_base / "alias");
        fs::create_symlink(m_base / "a" / "file.txt", m_base / "a" / "link.txt");
        m_baseFd.Reset(::open(m_base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(m_baseFd.IsValid());
    }
    void TearDown() override {
        storage::UseElementByElementOpens(false);
        ScratchTest::TearDown();
    }

    fs::path m_base;
    utils::CUniqueFd m_baseFd;
};

TEST_P(BeneathOpenTest, OpensOnlyWhatNoLinkLeadsTo) {
    struct Case {
        const char* relative;
        int error;  // 0: opens
    };
    const Case kCases[] = {
        {"a/file.txt", 0},
        {"./a//file.txt", 0},
        {"a/missing.txt", ENOENT},
        {"out/file.txt", ELOOP},     // a folder link on the way
        {"alias/file.txt", ELOOP},   // even one that stays inside
        {"a/link.txt", ELOOP},       // the file itself a link
        {"../base/a/file.txt", EXDEV},
        {"a/../a/file.txt", EXDEV},
        {"/etc/passwd", EXDEV},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.relative);
        errno = 0;
        const utils::CUniqueFd fd = storage::OpenBeneath(m_baseFd.Get(), c.relative, O_RDONLY);
        EXPECT_EQ(c.error == 0, fd.IsValid());
        if (c.error == 0) {
            char bytes[16] = {};
            EXPECT_EQ(6, ::read(fd.Get(), bytes, sizeof bytes));
            EXPECT_EQ("inside", std::string(bytes));
        } else {
            EXPECT_EQ(c.error, errno);
        }
    }
}

TEST_P(BeneathOpenTest, FoldersAreMadeWithTheirModeButNeverThroughALink) {
    const mode_t previous = ::umask(077);
    const utils::CUniqueFd made = storage::OpenFolderBeneath(m_baseFd.Get(), "a/new/deeper", true);
    const utils::CUniqueFd refused = storage::OpenFolderBeneath(m_baseFd.Get(), "out/new", true);
    const int refusedError = errno;
    ::umask(previous);

    ASSERT_TRUE(made.IsValid());
    EXPECT_EQ(0755u, Mode(m_base / "a" / "new"));
    EXPECT_EQ(0755u, Mode(m_base / "a" / "new" / "deeper"));
    // The descriptor is the folder made, usable for what goes in it.
    const utils::CUniqueFd file(
        ::openat(made.Get(), "f.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_TRUE(file.IsValid());
    EXPECT_TRUE(fs::exists(m_base / "a" / "new" / "deeper" / "f.txt"));

    EXPECT_FALSE(refused.IsValid());
    EXPECT_TRUE(refusedError == ELOOP || refusedError == ENOTDIR) << refusedError;
    EXPECT_FALSE(fs::exists(m_root / "outside" / "new"));
    // An existing folder opens without being made again.
    EXPECT_TRUE(storage::OpenFolderBeneath(m_baseFd.Get(), "a", true).IsValid());
    EXPECT_TRUE(storage::OpenFolderBeneath(m_baseFd.Get(), "", false).IsValid());
    EXPECT_EQ("outside", ReadFile(m_root / "outside" / "file.txt"));
}

INSTANTIATE_TEST_SUITE_P(BothWays, BeneathOpenTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ElementByElement" : "Openat2";
                         });

}  // namespace
