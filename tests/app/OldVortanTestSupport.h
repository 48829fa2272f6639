#pragma once
// A previous installation built under a temporary root prefix, with the
// service manager and the privileged runner faked. The fake runner really
// runs rm, but only on paths inside the temporary folder.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/OldVortanTools.h"
#include "foundation/CVRSettingsStore.h"
#include "platform/ChildProcess.h"
#include "platform/IPrivilegedRunner.h"
#include "platform/IServiceLookup.h"

namespace old_vortan_test {

namespace fs = boost::filesystem;

class CFakeServiceLookup final : public platform::IServiceLookup {
public:
    bool IsRegistered(const std::string& unit) override {
        m_units.push_back(unit);
        return m_registered;
    }
    bool m_registered = true;
    std::vector<std::string> m_units;
};

class CFakePrivilegedRunner final : public platform::IPrivilegedRunner {
public:
    CFakePrivilegedRunner(CFakeServiceLookup* services, std::string allowedRoot, bool direct)
        : m_services(services), m_allowedRoot(std::move(allowedRoot)), m_direct(direct) {}

    platform::ChildResult Run(const std::vector<std::string>& argv) override {
        m_calls.push_back(argv);
        platform::ChildResult result;
        result.started = true;
        result.exited = true;
        if (m_refuse) {
            result.exitStatus = 126;  // the user dismissed the dialog
            return result;
        }
        if (!argv.empty() && argv[0] == "/bin/rm") {
            bool paths = false;
            for (const std::string& argument : argv) {
                if (paths && argument.compare(0, m_allowedRoot.size() + 1, m_allowedRoot + "/") != 0) {
                    ADD_FAILURE() << "rm outside the test folder: " << argument;
                    result.exitStatus = 1;
                    return result;
                }
                paths = paths || argument == "--";
            }
            return platform::RunChild(argv);
        }
        if (argv.size() >= 2 && argv[1] == "disable") {
            m_services->m_registered = false;
        }
        result.exitStatus = 0;
        return result;
    }
    bool RunsDirectly() const override { return m_direct; }

    CFakeServiceLookup* const m_services;
    const std::string m_allowedRoot;
    const bool m_direct;
    bool m_refuse = false;
    std::vector<std::vector<std::string>> m_calls;
};

// One entry of a tree as a person would compare it: kind, bytes or link
// target, and modification time to the nanosecond.
struct EntrySnapshot {
    std::string kind;
    std::string content;
    long long seconds = 0;
    long nanoseconds = 0;
    bool operator==(const EntrySnapshot& other) const {
        return kind == other.kind && content == other.content && seconds == other.seconds &&
               nanoseconds == other.nanoseconds;
    }
};
using TreeSnapshot = std::map<std::string, EntrySnapshot>;

inline std::ostream& operator<<(std::ostream& out, const EntrySnapshot& entry) {
    return out << entry.kind << ":" << entry.content.size() << "b@" << entry.seconds << "."
               << entry.nanoseconds;
}

// The bytes of a regular file; empty for anything else.
inline std::string ReadAll(const std::string& path) {
    boost::system::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error))) {
        return std::string();
    }
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry below `folder`, links not followed. Empty when it is absent.
inline TreeSnapshot Snapshot(const std::string& folder) {
    TreeSnapshot snapshot;
    boost::system::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error))) {
        return snapshot;
    }
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        const std::string path = it->path().string();
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0) {
            continue;
        }
        EntrySnapshot entry;
        if (S_ISLNK(status.st_mode)) {
            entry.kind = "link";
            entry.content = fs::read_symlink(path).string();
        } else if (S_ISDIR(status.st_mode)) {
            entry.kind = "folder";
            entry.seconds = status.st_mtim.tv_sec;
            entry.nanoseconds = status.st_mtim.tv_nsec;
        } else {
            entry.kind = "file";
            // A sparse giant is compared by its size alone.
            entry.content = status.st_size <= (16 << 20) ? ReadAll(path)
                                                         : std::to_string(status.st_size);
            entry.seconds = status.st_mtim.tv_sec;
            entry.nanoseconds = status.st_mtim.tv_nsec;
        }
        snapshot[path.substr(folder.size())] = entry;
    }
    return snapshot;
}

// The temporary root with an old installation's paths below it.
class OldInstallation : public ::testing::Test {
public:
    void SetUp() override {
        char pattern[] = "/tmp/old vortan XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        m_root = pattern;
        m_prefix = m_root + "/machine";
        m_home = m_root + "/home/user";
        m_appFolder = m_root + "/new/VORTAN Sync/";
        m_paths = OldVortanPathsUnder(m_prefix, m_home);
        fs::create_directories(m_home + "/Desktop");
    }
    void TearDown() override {
        m_tools.reset();
        m_log.clear();
        boost::system::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    // A new object for one launch, with fresh fakes. It lives until the
    // next launch or the end of the test, so the fakes can be read after it
    // ran.
    OldVortanTools* Launch(bool direct = true) {
        auto services = std::make_unique<CFakeServiceLookup>();
        services->m_registered = m_registered;
        m_services = services.get();
        auto runner = std::make_unique<CFakePrivilegedRunner>(services.get(), m_root, direct);
        m_runner = runner.get();
        OldVortanSetup setup;
        setup.rootPrefix = m_prefix;
        setup.homeFolder = m_home;
        setup.applicationFolder = m_appFolder;
        setup.log = [this](const std::string& line) { m_log.push_back(line); };
        m_tools = std::make_unique<OldVortanTools>(std::move(setup), std::move(services),
                                                   std::move(runner));
        return m_tools.get();
    }

    static void WriteFile(const std::string& path, const std::string& bytes,
                          long long seconds = 1000000000, long nanoseconds = 123456789) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        SetTime(path, seconds, nanoseconds);
    }
    static void SetTime(const std::string& path, long long seconds, long nanoseconds) {
        const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << path;
    }

    // The old settings file naming `storage` (written as the settings store
    // writes a wide value), with a few other values beside it.
    void WriteOldSettings(const std::wstring& storage) {
        fs::create_directories(m_paths.settingsFolder);
        CVRSettingsStore store(m_paths.settingsFile);
        ASSERT_TRUE(store.SetWString("ServerName", "Media", L"Kitchen Mac"));
        ASSERT_TRUE(store.SetWString("MainFolder", "Media", storage));
        ASSERT_TRUE(store.SetStdString("DeviceMAC", "Devices/Device1", "00:11:22:33:44:55"));
    }

    // The old program, service and desktop entries.
    void InstallOldProgram() {
        WriteFile(m_paths.programFolder + "/bin/vrmsd", "binary");
        WriteFile(m_paths.unitFile, "[Service]\nExecStart=/opt/vortansync/bin/vrmsd\n");
        WriteFile(m_paths.application, "[Desktop Entry]\n");
        WriteFile(m_paths.desktopLink, "[Desktop Entry]\n");
    }

    // Media with names that have spaces and characters outside ASCII,
    // hidden and unfinished files, an empty folder, an empty file and a link
    // that leads out of the storage (to `m_root`/outside).
    void FillStorage(const std::string& storage) {
        WriteFile(storage + "/Phone/Photo/IMG 0001.JPG", std::string(70000, 'p'), 1500000000, 1);
        WriteFile(storage + "/Phone/Sync Folder/Été 2019/résumé «final».txt", "summer", 1560000000);
        WriteFile(storage + "/Phone/Sync Folder/файл.txt", "", 1400000000, 999999999);
        WriteFile(storage + "/Tablet/Video/clip.mov", std::string(300000, 'v'));
        WriteFile(storage + "/Tablet/Video/next.mov_tmp", "partial");
        WriteFile(storage + "/.hidden", "h");
        fs::create_directories(storage + "/Empty");
        WriteFile(m_root + "/outside/keep.txt", "not part of the storage");
        fs::create_symlink(m_root + "/outside", storage + "/Phone/outside");
        fs::create_symlink("Photo/IMG 0001.JPG", storage + "/Phone/latest");
        for (const char* folder : {"/Phone/Photo", "/Phone/Sync Folder/Été 2019", "/Phone/Sync Folder",
                                   "/Phone", "/Tablet/Video", "/Tablet", "/Empty"}) {
            SetTime(storage + folder, 1300000000, 42);
        }
    }

    bool Logged(const std::string& part) const {
        for (const std::string& line : m_log) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string LogText() const {
        std::string text;
        for (const std::string& line : m_log) {
            text += line + "\n";
        }
        return text;
    }

    std::string m_root;
    std::string m_prefix;
    std::string m_home;
    std::string m_appFolder;
    OldVortanPaths m_paths;
    bool m_registered = true;
    std::unique_ptr<OldVortanTools> m_tools;  // owns the two fakes below
    CFakeServiceLookup* m_services = nullptr;
    CFakePrivilegedRunner* m_runner = nullptr;
    std::vector<std::string> m_log;
};

inline bool Exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace old_vortan_test
