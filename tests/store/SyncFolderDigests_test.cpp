// The Sync Folder exchange (2008) of a device whose Sync Folder the server
// leads lists every file with its full digest. A second exchange of an
// unchanged folder must read no file again, and a changed file must be read
// again however it was changed. Which files the store opens is watched with
// inotify, so nothing inside the store is counted on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include <boost/filesystem.hpp>

#include "SurveyorTestSupport.h"
#include "foundation/AppPaths.h"
#include "foundation/CVRSettings.h"
#include "foundation/ResultCodes.h"
#include "foundation/Sha256.h"
#include "foundation/TextHelpers.h"
#include "foundation/UniqueFd.h"
#include "store/CBalancedFileList.h"
#include "store/CFileSurveyor.h"
#include "store/CMediaFileList.h"
#include "store/MessageRecords.h"
#include "support/StorageFolder.h"

namespace {

namespace fs = boost::filesystem;
using surveyor_test::WriteFile;

// The files opened below a folder tree, as the kernel reports them.
class COpenWatch {
public:
    explicit COpenWatch(const fs::path& root)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        Watch(root, "");
        for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
            if (fs::is_directory(it->path())) {
                Watch(it->path(), fs::relative(it->path(), root).string() + "/");
            }
        }
    }

    bool IsValid() const { return m_fd.IsValid(); }

    // The files (not folders) opened since the last call, by their path
    // below the root. Every open made before the call is in: the kernel
    // queues the event in the open itself.
    std::set<std::string> OpenedSince() {
        std::set<std::string> opened;
        alignas(struct inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(m_fd.Get(), buffer, sizeof buffer);
            if (n <= 0) {
                return opened;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                if ((event->mask & IN_OPEN) != 0 && (event->mask & IN_ISDIR) == 0 &&
                    event->len > 0) {
                    opened.insert(m_folders[event->wd] + event->name);
                }
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
    }

private:
    void Watch(const fs::path& folder, const std::string& shown) {
        const int wd = ::inotify_add_watch(m_fd.Get(), folder.c_str(), IN_OPEN);
        ASSERT_GE(wd, 0) << folder;
        m_folders[wd] = shown;
    }

    utils::CUniqueFd m_fd;
    std::map<int, std::string> m_folders;
};

class SyncFolderDigestsTest : public surveyor_test::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        ASSERT_TRUE(CVRSettings::Initialize(utf8_to_utf16(GenerateLocalFileFullName("config.cfg"))));
        m_store = m_root / "Store";
        m_sync = m_store / "Lead" / "Sync Folder";
        ASSERT_TRUE(test_support::UseNewStorageFolder(m_store));
        fs::create_directories(m_sync);
        m_device.priority = static_cast<SyncPriority>(1);
    }

    // Path to digest of every file the exchange lists.
    std::map<std::string, std::string> Exchange() {
        CBalancedFileList out;
        EXPECT_EQ(result::kOk, CFileSurveyor::Instance()->BalanceFileList(
                                   m_device, CBalanceInfo{}, CMediaFileList(), out));
        std::map<std::string, std::string> digests;
        for (const CBalancedFile& file : out) {
            digests[file.file.filePath.string()] = file.hash;
        }
        return digests;
    }

    // Rewrites `relative` in place with `bytes` and gives it back the
    // modification time it had, to the nanosecond.
    void RewriteKeepingItsTime(const std::string& relative, const std::string& bytes) {
        const fs::path file = m_sync / relative;
        struct stat before {};
        ASSERT_EQ(0, ::stat(file.c_str(), &before));
        const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::pwrite(fd, bytes.data(), bytes.size(), 0));
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(0, ::futimens(fd, times));
        ::close(fd);
        struct stat after {};
        ASSERT_EQ(0, ::stat(file.c_str(), &after));
        ASSERT_EQ(before.st_size, after.st_size);
        ASSERT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
        ASSERT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    }

    static std::string DigestOf(const std::string& bytes) {
        return Sha256Hex(bytes.data(), bytes.size());
    }

    fs::path m_store;
    fs::path m_sync;
    CSyncDevice m_device{L"Lead", "02:00:00:00:31:05"};
};

TEST_F(SyncFolderDigestsTest, AnUnchangedFolderIsNotReadAgainAndAChangedFileIs) {
    const std::string large(3 * 1024 * 1024 + 5, 'L');
    WriteFile(m_sync / "a.txt", "alpha");
    WriteFile(m_sync / "deep" / "b.txt", "beta!");
    WriteFile(m_sync / "large.bin", large);
    COpenWatch watch(m_sync);
    ASSERT_TRUE(watch.IsValid());

    std::map<std::string, std::string> expected = {{"a.txt", DigestOf("alpha")},
                                                   {"deep/b.txt", DigestOf("beta!")},
                                                   {"large.bin", DigestOf(large)}};
    EXPECT_EQ(expected, Exchange());
    EXPECT_EQ((std::set<std::string>{"a.txt", "deep/b.txt", "large.bin"}), watch.OpenedSince());

    struct Step {
        const char* what;
        std::function<void()> change;
        std::set<std::string> read;
    };
    const Step kSteps[] = {
        {"nothing changed", [] {}, {}},
        {"nothing changed again", [] {}, {}},
        {"rewritten in place, its size and time kept",
         [&] {
             RewriteKeepingItsTime("a.txt", "ALPHA");
             expected["a.txt"] = DigestOf("ALPHA");
         },
         {"a.txt"}},
        {"replaced by another file of its size and time",
         [&] {
             const fs::path other = m_sync / "deep" / ".incoming";
             WriteFile(other, "BETA?");
             fs::last_write_time(other, fs::last_write_time(m_sync / "deep" / "b.txt"));
             fs::rename(other, m_sync / "deep" / "b.txt");
             expected["deep/b.txt"] = DigestOf("BETA?");
         },
         {"deep/b.txt"}},
        {"a new file",
         [&] {
             WriteFile(m_sync / "deep" / "c.txt", "gamma");
             expected["deep/c.txt"] = DigestOf("gamma");
         },
         {"deep/c.txt"}},
        {"a file gone",
         [&] {
             fs::remove(m_sync / "large.bin");
             expected.erase("large.bin");
         },
         {}},
        {"nothing changed after all that", [] {}, {}},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.what);
        step.change();
        (void)watch.OpenedSince();  // what the change itself opened
        EXPECT_EQ(expected, Exchange());
        EXPECT_EQ(step.read, watch.OpenedSince());
    }
}

}  // namespace
