#pragma once
// Task files: how the application hands the server files to push to
// devices. The application (the "Send to device" menu, `vortan-sync send`)
// writes one file per send into the "Pending" folder of the application
// folder; the server's pending-file thread reads and deletes it.
//
// Format: UTF-8 text, every line ended by "\n":
//   one line per target device: its MAC as the device registry keeps it;
//   one line "==";
//   one line per item to send: the absolute path of a file or a folder.
// "==" separates the two lists and may occur nowhere else in the file. The
// name is an upper-case UUID followed by ".dat"; the reader takes only
// names ending in ".dat", so a file being written (under a temporary name)
// is never read half-done.

#include <string>
#include <string_view>
#include <vector>

// The separator line between the device list and the path list.
inline constexpr wchar_t kPendingTaskDelimiter[] = L"==";
// Only names ending in this are read as task files.
inline constexpr char kPendingTaskSuffix[] = ".dat";

// The folder the server polls: the application folder followed by
// "Pending", without a trailing '/'.
std::string PendingFolderPath();

// Makes the application folder (0755) and the "Pending" folder (0700) when
// missing. True when the "Pending" folder is a folder afterwards; false
// with `error` set to a sentence naming the folder and the file-system
// error (also logged). Thread-safe.
[[nodiscard]] bool EnsurePendingFolder(std::string& error);

// Writes one task file that sends `paths` to every device of `deviceMacs`.
// Creates the application folder (0755) and the "Pending" folder (0700)
// when missing; the file itself is 0600, written under a temporary name,
// flushed and renamed into place. A MAC listed twice is written once.
//
// Returns true when the task file is in place. Returns false with `error`
// set to a sentence naming the problem, and writes nothing, when:
//   - either list is empty;
//   - a MAC or a path is empty, not valid UTF-8, or holds "==", a line
//     break ("\n" or "\r") or a NUL (the reader could not split the file);
//   - a path is not absolute;
//   - a folder or the file cannot be made (the file-system error is logged).
// `error` is untouched on success. Thread-safe: every call writes its own
// file.
[[nodiscard]] bool WritePendingTaskFile(const std::vector<std::string>& deviceMacs,
                                        const std::vector<std::string>& paths, std::string& error);

// The text of the task file WritePendingTaskFile writes, refused for the
// same reasons as there (but the file system's): false with `error` set and
// `content` untouched.
[[nodiscard]] bool FormatPendingTask(const std::vector<std::string>& deviceMacs,
                                     const std::vector<std::string>& paths, std::string& content,
                                     std::string& error);

// One task file as the server reads it.
struct PendingTask {
    std::vector<std::wstring> macs;
    std::vector<std::wstring> paths;
};

// Reads the content of one task file. False when it is not valid UTF-8 or
// does not hold exactly one "==": nothing is then usable (`task` is left
// empty). Empty lines are dropped; a line ending in "\r" keeps the "\r".
[[nodiscard]] bool ParsePendingTask(std::string_view content, PendingTask& task);
