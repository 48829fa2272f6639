#pragma once
// One file of a pending-push task: where it lies on this computer and the
// name under which the device stores it. A file sent on its own keeps its
// bare name; a file found inside a sent folder keeps its place below that
// folder, folder name included ("Pictures/2014/a.jpg" for the folder
// /home/x/Pictures), so the device can rebuild the folder.

#include <string>

// Plain value.
struct PendingPath {
    PendingPath() = default;
    // A file sent on its own: the transfer name is its file name.
    explicit PendingPath(const std::wstring& path);
    // A file found below the sent folder `root` (with or without a final
    // '/'): the transfer name is `path` relative to the parent of `root`.
    // REQUIRES: `path` begins with `root`.
    PendingPath(const std::wstring& path, std::wstring root);

    std::wstring fullPath;
    std::wstring transferName;
};

// The position of the last '/' in `text`, or npos when there is none. Only
// '/' separates: a backslash is an ordinary character of a file name here.
std::wstring::size_type FindLastSeparator(const std::wstring& text);
