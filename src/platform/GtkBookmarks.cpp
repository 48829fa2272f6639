#include "platform/GtkBookmarks.h"

#include "foundation/AtomicFile.h"
#include "platform/UserFolders.h"

namespace platform {

namespace {

std::string DefaultBookmarksFile() {
    const std::string config = UserConfigFolder();
    // An empty config folder leaves m_file empty, and Add and Replace then return false.
    return config.empty() ? std::string() : config + "/gtk-3.0/bookmarks";
}

std::string WithoutTrailingSlashes(std::string path) {
    // A lone "/" stays as it is: "/a/b//" becomes "/a/b".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

CGtkBookmarks::CGtkBookmarks(std::string file)
    : m_file(file.empty() ? DefaultBookmarksFile() : std::move(file)) {}

std::string CGtkBookmarks::FileUri(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (IsUnreserved(c)) {
            uri += static_cast<char>(c);
        } else {
            // Every other byte becomes %XX in upper-case hex: a space (0x20) gives "%20", and each
            // byte of a multi-byte UTF-8 character is escaped separately.
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0x0F];
        }
    }
    return uri;
}

bool CGtkBookmarks::Replace(const std::string& from, const std::string& to) {
    if (m_file.empty() || from.empty() || from[0] != '/' || to.empty() || to[0] != '/') {
        return false;
    }
    const std::string oldUri = FileUri(WithoutTrailingSlashes(from));
    const std::string newUri = FileUri(WithoutTrailingSlashes(to));
    std::string text;
    if (!ReadWholeFile(m_file, text)) {
        return true;  // no bookmarks: none to rewrite
    }
    std::string rewritten;
    bool changed = false;
    for (const std::string& line : SplitLines(text)) {
        // Matches the bare URI or the URI followed by a space, so a line for "/ab" never matches
        // "/a"; any label after the URI is kept behind the new one.
        if (line == oldUri || line.compare(0, oldUri.size() + 1, oldUri + " ") == 0) {
            rewritten += newUri + line.substr(oldUri.size()) + "\n";
            changed = true;
        } else {
            rewritten += line + "\n";
        }
    }
    // The file is written only when some line changed; lines are rejoined with "\n", which also
    // adds a missing final newline.
    return !changed || WriteFileAtomically(m_file, rewritten, 0644);
}

bool CGtkBookmarks::Add(const std::string& folder) {
    if (m_file.empty() || folder.empty() || folder[0] != '/') {
        return false;
    }
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const std::string uri = FileUri(path);
    std::string text;
    if (ReadWholeFile(m_file, text)) {
        for (const std::string& line : SplitLines(text)) {
            if (line == uri || line.compare(0, uri.size() + 1, uri + " ") == 0) {
                return true;
            }
        }
        if (!text.empty() && text.back() != '\n') {
            text += '\n';
        }
    }
    text += uri + "\n";
    const size_t slash = m_file.rfind('/');
    // The bookmarks file's parent folder is created with mode 0700 first; a path with no slash, or
    // one whose only slash is the root, fails.
    return slash != std::string::npos && slash > 0 &&
           MakeFolders(m_file.substr(0, slash), 0700) && WriteFileAtomically(m_file, text, 0644);
}

}  // namespace platform
