// The one containment check for paths built from text a device sent: device
// names and MACs become single folder or file names, relative paths stay
// below the folder they are joined to, and neither holds a control
// character.
#include "store/NameChecks.h"

#include <algorithm>

#include "foundation/TextHelpers.h"
#include "foundation/XmlText.h"

namespace {

// NAME_MAX of the file systems the storage lives on.
constexpr size_t kMaxElementBytes = 255;

// U+0000..U+001F and U+007F. In UTF-8 these bytes stand only for
// themselves. Such a name is a file the user cannot type, a log line it
// could break, and a character XML 1.0 cannot carry in a reply.
bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const unsigned char byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool IsSafeUtf8Name(const std::string& name) {
    return !name.empty() && name.size() <= kMaxElementBytes && name != "." && name != ".." &&
           name.find('/') == std::string::npos && IsPlainText(name);
}

}  // namespace

bool fs_ops::IsSafeName(const std::wstring& name) {
    std::string utf8;
    try {
        utf8 = utf16_to_utf8(name);
    } catch (const std::exception&) {
        return false;
    }
    return IsSafeUtf8Name(utf8);
}

bool fs_ops::IsSafeName(const std::string& name) {
    return IsSafeUtf8Name(name);
}

bool fs_ops::IsContainedRelativePath(const boost::filesystem::path& relative) {
    if (relative.empty() || relative.has_root_name() || relative.has_root_directory()) {
        return false;
    }
    if (HasControlCharacter(relative.native())) {
        return false;
    }
    for (const boost::filesystem::path& element : relative) {
        const std::string& text = element.native();
        if (text == ".." || text.size() > kMaxElementBytes) {
            return false;
        }
    }
    // A path ending in "/" or "." names its folder, not an entry in it.
    const boost::filesystem::path last = relative.filename();
    return !last.empty() && last != "." && last != "..";
}
