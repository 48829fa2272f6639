#pragma once
// The files a sent folder stands for: every regular file below it, at any
// depth. These are the user's own files, so links are followed as the user
// sees them (a linked folder is sent under the link's name), but a link back
// to a folder already on the way down is not entered again, and whatever is
// neither a folder nor a regular file (a dangling link, a pipe, a device) is
// left out.

#include <string>
#include <vector>

// Appends the full path of every regular file below `folder` (code points;
// sorted by name within each folder) to `files` and adds their sizes to
// `total`. `folder` is used as given, without a trailing '/'. Returns false
// (logged) when `folder` or a folder below it cannot be listed; `files` and
// `total` then hold what was found before. A name that is not UTF-8 is left
// out, with a log line.
[[nodiscard]] bool ListFilesBelowFolder(const std::string& folder, std::vector<std::wstring>& files,
                                        unsigned long long& total);
