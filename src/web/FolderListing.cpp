/*
 * Answers the folder picker's requests from the local file system. A requested folder text is
 * first resolved to a real absolute path, then read in one pass with readdir. Its entries are
 * classified without following links, filtered, sorted with strNoCaseLessThan and turned into
 * reply records. Sub-folder listings open each sub-folder once more to learn whether it has
 * folders of its own.
 */
#include "web/FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/CVRLog.h"
#include "foundation/UniqueDir.h"
#include "web/ReplyText.h"

namespace {

using DirHandle = utils::CUniqueDir;

DirHandle OpenFolder(const std::string& path) {
    return DirHandle(::opendir(path.c_str()));
}

bool IsDotOrDotDot(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// The entry's kind as the directory reading reports it; a file system that
// reports none is asked with lstat, so a link still never counts as what it
// points to.
unsigned char EntryType(DIR* dir, const dirent* entry) {
    // Most file systems fill d_type; only DT_UNKNOWN makes the entry be stat'ed relative to the
    // open directory. A DT_LNK answer is returned as is, so it matches neither DT_DIR nor DT_REG.
    if (entry->d_type != DT_UNKNOWN) {
        return entry->d_type;
    }
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return DT_UNKNOWN;
    }
    if (S_ISDIR(info.st_mode)) {
        return DT_DIR;
    }
    if (S_ISREG(info.st_mode)) {
        return DT_REG;
    }
    return DT_UNKNOWN;
}

bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, so UTF-8 names are accepted; a NUL byte counts, which keeps a
        // text from being cut short at c_str().
        return byte < 0x20 || byte == 0x7F;
    });
}

}  // namespace

std::list<std::string> GetListOfFixedDrives() { return {"/"}; }

std::optional<std::string> ResolveListingFolder(const std::string& folder) {
    if (folder.empty() || folder[0] != '/' || HasControlCharacter(folder)) {
        CVRLog::LogData("Web folder listing refused: the folder is not an absolute path");
        return std::nullopt;
    }
    // realpath needs the folder to exist and writes up to PATH_MAX bytes; "/home/u/../u/link"
    // comes back as the folder the link names.
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) == nullptr) {
        CVRLog::LogData("Web folder listing: " + folder + " cannot be resolved: " +
                        std::strerror(errno));
        return std::nullopt;
    }
    return std::string(resolved);
}

bool IsDirHasSubDirsLnx(const std::string& path, bool& notADirectory) {
    notADirectory = false;
    DirHandle dir = OpenFolder(path);
    if (!dir) {
        // errno is read right after opendir failed, before any other call can change it; a plain
        // file gives ENOTDIR.
        notADirectory = errno == ENOTDIR;
        return false;
    }
    // The reading stops at the first sub-folder found, so a large folder is read only that far.
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!IsDotOrDotDot(entry->d_name) && EntryType(dir.get(), entry) == DT_DIR) {
            return true;
        }
    }
    return false;
}

std::string GetSubfolderJSONLnx(const std::string& folder) {
    DirHandle dir = OpenFolder(folder);
    if (!dir) {
        return std::string();
    }
    std::vector<std::pair<std::string, bool>> folders;
    // "/" stays "/", so its children become "/usr" and not "//usr"; "/home" becomes "/home/".
    const std::string prefix = folder.empty() || folder.back() != '/' ? folder + "/" : folder;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (IsDotOrDotDot(entry->d_name) || EntryType(dir.get(), entry) != DT_DIR) {
            continue;
        }
        bool notADirectory = false;
        const bool hasSubDirs = IsDirHasSubDirsLnx(prefix + entry->d_name, notADirectory);
        // An entry read as a folder that then opens as no directory is left out; one refused for
        // another reason, such as permissions, stays with HasSubDirs '0'.
        if (!notADirectory) {
            folders.emplace_back(entry->d_name, hasSubDirs);
        }
    }
    dir.reset();
    // Names that differ only in case compare equal, and std::sort is not stable, so their order
    // among themselves is not fixed.
    std::sort(folders.begin(), folders.end(),
              [](const auto& a, const auto& b) { return strNoCaseLessThan(a.first, b.first); });
    std::vector<CReplyRecord> records;
    records.reserve(folders.size());
    for (const auto& [name, hasSubDirs] : folders) {
        records.emplace_back();
        records.back().Add("DirectoryName", name).Add("HasSubDirs", hasSubDirs ? "1" : "0");
    }
    return ReplyList(records);
}

std::string getFileListJSONLnx(const std::string& folder) {
    DirHandle dir = OpenFolder(folder);
    if (!dir) {
        return std::string();
    }
    std::vector<std::string> files;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (EntryType(dir.get(), entry) == DT_REG) {
            files.emplace_back(entry->d_name);
        }
    }
    dir.reset();
    std::sort(files.begin(), files.end(), strNoCaseLessThan);
    std::vector<CReplyRecord> records;
    records.reserve(files.size());
    for (const std::string& name : files) {
        records.emplace_back();
        records.back().Add("FileName", name);
    }
    return ReplyList(records);
}

bool strNoCaseLessThan(const std::string& a, const std::string& b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const auto left = static_cast<signed char>(std::tolower(static_cast<unsigned char>(a[i])));
        const auto right = static_cast<signed char>(std::tolower(static_cast<unsigned char>(b[i])));
        if (left != right) {
            return left < right;
        }
    }
    return a.size() < b.size();
}
