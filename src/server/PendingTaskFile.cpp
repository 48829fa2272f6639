/*
 * Builds, writes and reads the task files that hand the server files to push. FormatPendingTask
 * checks every MAC and path with LineProblem and lays out the MACs, the delimiter line and then
 * the paths. WritePendingTaskFile formats first, so a refused list makes no folder. It then
 * ensures the folders, names the file from an upper-cased random UUID plus the suffix, and writes
 * it atomically, readable by the owner only. ParsePendingTask reverses the layout by splitting the
 * decoded text on the delimiter.
 */
#include "server/PendingTaskFile.h"

#include <sys/stat.h>
#include <utf8.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"
#include "foundation/CVRLog.h"
#include "foundation/TextHelpers.h"
#include "server/detail/KernelRandom.h"

namespace {

// Application folder and "Pending" folder modes. The "Pending" folder is
// the server's alone: whoever can place a file there can make the server
// send any file it can read to a paired phone.
constexpr mode_t kApplicationFolderMode = 0755;
// Only the owner may list or add task files.
constexpr mode_t kPendingFolderMode = 0700;
constexpr mode_t kTaskFileMode = 0600;

// Why `text` cannot stand on a line of a task file; empty when it can.
std::string LineProblem(const std::string& text) {
    if (text.empty()) {
        return "is empty";
    }
    // ParsePendingTask refuses a whole file that is not valid UTF-8, so one bad line would lose
    // every line of the task.
    if (!utf8::is_valid(text.begin(), text.end())) {
        return "is not valid UTF-8";
    }
    // A "==" anywhere, even inside a longer line such as "a==b", is found by ParsePendingTask's
    // split. It would give more than two parts and the file would be refused.
    if (text.find("==") != std::string::npos) {
        return "contains \"==\"";
    }
    // The set is built with length 3 so the NUL is part of it; a plain literal would end at the
    // NUL and test only "\n" and "\r".
    if (text.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
        return "contains a line break or a NUL character";
    }
    return std::string();
}

// The folder exists as a folder after this, or the reason it does not.
bool EnsureFolder(const std::string& folder, mode_t mode, std::string& error) {
    // EEXIST is accepted so a second call passes, but then `mode` is not applied and the folder
    // keeps its own. The stat below catches a file or dangling name standing where the folder
    // should be.
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
        error = "The folder \"" + folder + "\" could not be created: " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = "\"" + folder + "\" is not a folder";
        return false;
    }
    return true;
}

// The folders above `folder` that are missing, made with `mode`.
bool EnsureParents(const std::string& folder, mode_t mode, std::string& error) {
    // The search starts at index 1 so the leading '/' yields no empty parent.
    // "/home/u/app/Pending" gives "/home", "/home/u" and "/home/u/app", never the last component
    // itself.
    for (std::string::size_type slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        const std::string parent = folder.substr(0, slash);
        struct stat info {};
        if (::stat(parent.c_str(), &info) == 0) {
            continue;
        }
        if (!EnsureFolder(parent, mode, error)) {
            return false;
        }
    }
    return true;
}

std::vector<std::wstring> NonEmptyLines(const std::wstring& text) {
    return Split(text, L"\n", false);
}

}  // namespace

std::string PendingFolderPath() {
    return GenerateLocalFileFullName("Pending");
}

bool EnsurePendingFolder(std::string& error) {
    const std::string folder = PendingFolderPath();
    if (!EnsureParents(folder, kApplicationFolderMode, error) ||
        !EnsureFolder(folder, kPendingFolderMode, error)) {
        CVRLog::LogData("EnsurePendingFolder: " + error);
        return false;
    }
    return true;
}

bool FormatPendingTask(const std::vector<std::string>& deviceMacs,
                       const std::vector<std::string>& paths, std::string& content,
                       std::string& error) {
    if (deviceMacs.empty()) {
        error = "No device to send to";
        return false;
    }
    if (paths.empty()) {
        error = "No file to send";
        return false;
    }
    std::string text;
    std::vector<std::string> written;
    for (const std::string& mac : deviceMacs) {
        const std::string problem = LineProblem(mac);
        if (!problem.empty()) {
            error = "The device MAC \"" + mac + "\" " + problem;
            return false;
        }
        // A repeated MAC is skipped but still validated first; the first occurrence fixes the
        // order. Paths are not deduplicated.
        if (std::find(written.begin(), written.end(), mac) != written.end()) {
            continue;
        }
        written.push_back(mac);
        text += mac + "\n";
    }
    text += utf16_to_utf8(kPendingTaskDelimiter) + "\n";
    for (const std::string& path : paths) {
        std::string problem = LineProblem(path);
        // front() is reached only after LineProblem has ruled out an empty path.
        if (problem.empty() && path.front() != '/') {
            problem = "is not an absolute path";
        }
        if (!problem.empty()) {
            error = "The path \"" + path + "\" " + problem;
            return false;
        }
        text += path + "\n";
    }
    content = std::move(text);
    return true;
}

bool WritePendingTaskFile(const std::vector<std::string>& deviceMacs,
                          const std::vector<std::string>& paths, std::string& error) {
    std::string content;
    if (!FormatPendingTask(deviceMacs, paths, content, error)) {
        return false;
    }
    const std::string folder = PendingFolderPath();
    if (!EnsurePendingFolder(error)) {
        return false;
    }
    // An empty UUID means no random bytes could be read; a fixed fallback name could overwrite
    // another task.
    std::string name = MakeRandomUuid();
    if (name.empty()) {
        error = "No name could be made for the task file (no random source)";
        return false;
    }
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const std::string file = folder + "/" + name + kPendingTaskSuffix;
    // The reader takes only names ending in the suffix, so writing under a temporary name and
    // renaming keeps a half-written file from being read.
    if (!WriteFileAtomically(file, content, kTaskFileMode)) {
        error = "The task file \"" + file + "\" could not be written";
        return false;
    }
    return true;
}

bool ParsePendingTask(std::string_view content, PendingTask& task) {
    // Cleared first, so every false return leaves `task` empty.
    task = PendingTask();
    if (!utf8::is_valid(content.begin(), content.end())) {
        return false;
    }
    const std::vector<std::wstring> parts =
        Split(utf8_to_utf16(std::string(content)), kPendingTaskDelimiter, true);
    // Exactly one delimiter gives two parts: "A\n==\n/x\n" splits into "A\n" and "\n/x\n". None,
    // or a second one, fails.
    if (parts.size() != 2) {
        return false;
    }
    task.macs = NonEmptyLines(parts[0]);
    task.paths = NonEmptyLines(parts[1]);
    return true;
}
