// The one containment check for paths built from text a device sent: device
// names and MACs become single folder or file names, relative paths stay
// below the folder they are joined to.
#include "store/CFileSurveyor.h"

#include "foundation/TextHelpers.h"

namespace {

// NAME_MAX of the file systems the storage lives on.
constexpr size_t kMaxElementBytes = 255;

bool IsSafeUtf8Name(const std::string& name) {
    return !name.empty() && name.size() <= kMaxElementBytes && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

bool CFileSurveyor::IsSafeName(const std::wstring& name) {
    std::string utf8;
    try {
        utf8 = utf16_to_utf8(name);
    } catch (const std::exception&) {
        return false;
    }
    return IsSafeUtf8Name(utf8);
}

bool CFileSurveyor::IsSafeName(const std::string& name) {
    return IsSafeUtf8Name(name);
}

bool CFileSurveyor::IsContainedRelativePath(const path& relative) {
    if (relative.empty() || relative.has_root_name() || relative.has_root_directory()) {
        return false;
    }
    if (relative.string().find('\0') != std::string::npos) {
        return false;
    }
    for (const path& element : relative) {
        const std::string& text = element.native();
        if (text == ".." || text.size() > kMaxElementBytes) {
            return false;
        }
    }
    // A path ending in "/" or "." names its folder, not an entry in it.
    const path last = relative.filename();
    return !last.empty() && last != "." && last != "..";
}
