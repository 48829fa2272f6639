// How a storage folder text becomes a path (detail/StoragePaths.h).
#include "store/detail/StoragePaths.h"

#include <boost/filesystem/operations.hpp>

#include "foundation/CVRLog.h"
#include "foundation/TextHelpers.h"
#include "foundation/XmlText.h"

namespace fs = boost::filesystem;
using boost::system::error_code;

namespace storage {

// Any exception from the conversion or from building the path gives false, and `out` is left as it
// was.
bool WideToPath(const std::wstring& text, fs::path& out) {
    try {
        out = fs::path(utf16_to_utf8(text));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool RequestedFolder(const std::wstring& text, fs::path& out) {
    fs::path folder;
    if (text.empty() || !WideToPath(text, folder)) {
        return false;
    }
    // The check runs on the UTF-8 text the path holds, the same bytes that later system calls
    // receive.
    if (!IsPlainText(folder.string())) {
        CVRLog::LogData("Storage folder refused: its name holds a control character");
        return false;
    }
    // `out` is assigned only once every check has passed.
    out = std::move(folder);
    return true;
}

fs::path ComparableForm(const fs::path& folder) {
    error_code error;
    // Resolves links and dot elements as far as the path exists. On an error the lexical form
    // resolves ".." without consulting links.
    fs::path resolved = fs::weakly_canonical(folder, error);
    if (error) {
        resolved = folder.lexically_normal();
    }
    std::string text = resolved.string();
    // Strips trailing "/" and "/." repeatedly: "/a/b/./" becomes "/a/b/." and then "/a/b". The
    // size limits keep a root "/" intact.
    for (;;) {
        if (text.size() > 1 && text.back() == '/') {
            text.pop_back();
        } else if (text.size() > 2 && text.compare(text.size() - 2, 2, "/.") == 0) {
            text.resize(text.size() - 2);
        } else {
            break;
        }
    }
    return fs::path(text);
}

std::string PlainSpelling(const std::string& folder) {
    std::string plain;
    for (const char c : folder) {
        // Drops a "/" that follows another one: "/a//b/" becomes "/a/b/", and the loop below then
        // makes it "/a/b".
        if (c == '/' && !plain.empty() && plain.back() == '/') {
            continue;
        }
        plain.push_back(c);
    }
    while (plain.size() > 1 && plain.back() == '/') {
        plain.pop_back();
    }
    return plain;
}

bool HasDotElement(const std::string& folder) {
    size_t start = 0;
    // `<=` lets the empty element after a trailing "/" be visited. For "a/.." the elements are "a"
    // and then "..", which gives true.
    while (start <= folder.size()) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos) {
            end = folder.size();
        }
        const std::string element = folder.substr(start, end - start);
        if (element == "." || element == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace storage
