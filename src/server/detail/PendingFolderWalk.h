#pragma once
// The files a sent folder stands for: every regular file below it, at any
// depth. These are the user's own files, so links are followed as the user
// sees them (a linked folder is sent under the link's name), but a link back
// to a folder already on the way down is not entered again, and whatever is
// neither a folder nor a regular file (a dangling link, a pipe, a socket, a
// device) is left out. What is left out is counted, so the push can tell the
// user that those entries were not sent.

#include <string>
#include <vector>

// Appends the full path of every regular file below `folder` (code points;
// sorted by name within each folder) to `files`, adds their sizes to `total`
// and adds to `leftOut` one for every entry that is not sent (each with a log
// line): a file whose path is not UTF-8, a link that leads nowhere or back
// up the tree, an entry that cannot be looked at, and anything that is
// neither a folder nor a regular file. `folder` is used as given, without a
// trailing '/'. Returns false (logged) when `folder` or a folder below it
// cannot be listed; the out-parameters then hold what was found before.
[[nodiscard]] bool ListFilesBelowFolder(const std::string& folder, std::vector<std::wstring>& files,
                                        unsigned long long& total, int& leftOut);
