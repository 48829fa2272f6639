#include "server/detail/PendingPath.h"

#include "foundation/TextHelpers.h"
#include "store/FileSystemOps.h"

PendingPath::PendingPath(const std::wstring& path)
    : fullPath(path),
      transferName(fs_ops::GetFileName(fs_ops::path(utf16_to_utf8(path)))) {}

PendingPath::PendingPath(const std::wstring& path, std::wstring root) : fullPath(path) {
    std::wstring::size_type separator = FindLastSeparator(root);
    if (separator != std::wstring::npos && separator + 1 == root.size()) {
        root.erase(separator);
        separator = FindLastSeparator(root);
    }
    // Keep the parent of the folder with its final separator: what is left
    // of `path` starts with the folder's own name.
    if (separator != std::wstring::npos) {
        root.erase(separator + 1);
    }
    transferName = path.size() > root.size() ? path.substr(root.size()) : path;
}

std::wstring::size_type FindLastSeparator(const std::wstring& text) {
    return text.rfind(L'/');
}
