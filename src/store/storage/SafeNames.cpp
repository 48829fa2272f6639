/*
 * Turns a device's name element into the name it is stored under on disk, and back. StoredName
 * returns the name as sent when nothing about it is refused. Otherwise it swaps refused characters
 * for their wide forms, turns trailing dots and spaces into wide forms, and inserts a tag
 * (kTagLead plus the first digits of the SHA-256 of the original name) before the extension.
 * DeviceName undoes this only when the tag recomputed from the restored name matches, so a name
 * that merely looks tagged stays as it is. ResolveCase and HoldsExactName probe the open folder to
 * choose between a stored name and its case twin.
 */
#include "store/SafeNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "foundation/Sha256.h"
#include "foundation/XmlText.h"
#include "store/FolderEntries.h"
#include "store/UploadTmpName.h"

namespace storage {

namespace {

// The eight characters and their full-width forms (UTF-8).
const std::pair<char, const char*> kWide[] = {
    {':', "\xEF\xBC\x9A"}, {'*', "\xEF\xBC\x8A"},  {'?', "\xEF\xBC\x9F"},
    {'"', "\xEF\xBC\x82"}, {'<', "\xEF\xBC\x9C"},  {'>', "\xEF\xBC\x9E"},
    {'|', "\xEF\xBD\x9C"}, {'\\', "\xEF\xBC\xBC"},
};
const char kWideDot[] = "\xEF\xBC\x8E";    // U+FF0E
const char kWideSpace[] = "\xE3\x80\x80";  // U+3000

// DeviceName expects a tag to be exactly kTagLead followed by this many characters.
constexpr size_t kTagDigits = 8;
const char kTagLead[] = " ~";

// The digest is of the name exactly as passed: StoredName passes the device's name, while
// CaseTwinName passes the stored name.
std::string TagOf(const std::string& name) {
    return kTagLead + Sha256Hex(name.data(), name.size()).substr(0, kTagDigits);
}

// Only the stem before the first dot counts, upper-cased in ASCII. So "con.tar.gz" and "Com3" are
// reserved, while "COM0" and "COM10" are not.
bool IsReservedDeviceName(const std::string& name) {
    std::string stem = name.substr(0, name.find('.'));
    for (char& c : stem) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") {
        return true;
    }
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

bool EndsWithDotOrSpace(const std::string& name) {
    return !name.empty() && (name.back() == '.' || name.back() == ' ');
}

bool Untouchable(const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return true;
    }
    for (const char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return !IsPlainText(name);
}

// The search resumes after the inserted text, so a `to` that contains `from` is not rewritten
// again and the loop ends.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::string StoredName(const std::string& name, const FileSystemTraits& traits) {
    if (Untouchable(name)) {
        return name;
    }
    const bool refusedCharacter =
        !traits.refusedCharacters.empty() &&
        name.find_first_of(traits.refusedCharacters) != std::string::npos;
    const bool trailing = traits.refusesTrailingDotOrSpace && EndsWithDotOrSpace(name);
    const bool reserved = traits.refusesDeviceNames && IsReservedDeviceName(name);
    // A name in the form of an upload temporary file is rewritten as well; the added tag keeps it
    // from matching that form.
    if (!refusedCharacter && !trailing && !reserved && name.size() <= kMaxNameBytes &&
        !IsUploadTmpName(name)) {
        return name;
    }
    std::string safe;
    for (const char c : name) {
        const char* wide = nullptr;
        // A refused character that has no entry in kWide is copied unchanged.
        if (traits.refusedCharacters.find(c) != std::string::npos) {
            for (const auto& pair : kWide) {
                if (pair.first == c) {
                    wide = pair.second;
                }
            }
        }
        if (wide != nullptr) {
            safe += wide;
        } else {
            safe += c;
        }
    }
    // Trailing dots and spaces are peeled from the right and prepended to `tail`, which keeps
    // their order. For example, "a. " becomes "a", then a wide dot, then a wide space.
    if (traits.refusesTrailingDotOrSpace) {
        std::string tail;
        while (EndsWithDotOrSpace(safe)) {
            tail.insert(0, safe.back() == '.' ? kWideDot : kWideSpace);
            safe.pop_back();
        }
        safe += tail;
    }
    // The tag is computed from the original `name`, not from `safe`, so DeviceName can check it
    // after turning the wide forms back. An empty result tells StoredPath that this element has no
    // stored form.
    safe = InsertBeforeExtension(safe, TagOf(name));
    if (safe.size() > kMaxNameBytes) {
        return std::string();
    }
    return safe;
}

bool StoredPath(const boost::filesystem::path& inDevice, const FileSystemTraits& traits,
                boost::filesystem::path& stored) {
    // The first element, the category folder, is copied as it is.
    stored.clear();
    bool first = true;
    for (const boost::filesystem::path& element : inDevice) {
        if (first) {
            stored = element;
            first = false;
            continue;
        }
        const std::string name = StoredName(element.string(), traits);
        if (name.empty()) {
            return false;
        }
        stored /= name;
    }
    return true;
}

std::string DeviceName(const std::string& stored) {
    const size_t lead = stored.rfind(kTagLead);
    // Without a full tag after the last kTagLead, `stored` is no rewritten form.
    if (lead == std::string::npos || lead + std::strlen(kTagLead) + kTagDigits > stored.size()) {
        return stored;
    }
    const size_t digits = lead + std::strlen(kTagLead);
    const std::string tag = stored.substr(lead, std::strlen(kTagLead) + kTagDigits);
    std::string name = stored.substr(0, lead) + stored.substr(digits + kTagDigits);
    // A tag of the untagged name itself marks a case twin. The recursion then undoes any
    // StoredName tag beneath it. For example, a twin of "Ab.txt" gives "Ab.txt", which comes back
    // unchanged.
    if (TagOf(name) == tag) {
        return DeviceName(name);  // a case twin, of a name perhaps stored as another
    }
    // Wide forms are turned back wherever they occur, even ones the device sent itself. A wrong
    // guess fails the digest check at the end.
    for (const auto& pair : kWide) {
        ReplaceAll(name, pair.second, std::string(1, pair.first));
    }
    // Trailing full-width dots and spaces only: elsewhere they are the
    // device's own.
    std::string tail;
    for (;;) {
        // Each of the two wide constants is three bytes long.
        if (name.size() >= 3 && name.compare(name.size() - 3, 3, kWideDot) == 0) {
            tail.insert(0, ".");
        } else if (name.size() >= 3 && name.compare(name.size() - 3, 3, kWideSpace) == 0) {
            tail.insert(0, " ");
        } else {
            break;
        }
        name.resize(name.size() - 3);
    }
    name += tail;
    // A device name that happens to hold kTagLead and eight characters without a matching digest
    // is returned as stored.
    return TagOf(name) == tag ? name : stored;
}

boost::filesystem::path DevicePath(const boost::filesystem::path& stored) {
    boost::filesystem::path device;
    for (const boost::filesystem::path& element : stored) {
        device /= DeviceName(element.string());
    }
    return device;
}

std::string CaseTwinName(const std::string& stored) {
    return InsertBeforeExtension(stored, TagOf(stored));
}

bool HoldsExactName(int folderFd, const std::string& name) {
    // The folder is opened again, so closedir closes this new descriptor and leaves `folderFd`
    // open and its position untouched.
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // On any failure, ResolveCase keeps `stored`.
        return true;  // cannot tell: as the name says
    }
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
        ::close(fd);
        return true;
    }
    bool found = false;
    while (const struct dirent* entry = ::readdir(folder)) {
        // An exact byte comparison, so a name that differs only in case does not match.
        if (name == entry->d_name) {
            found = true;
            break;
        }
    }
    ::closedir(folder);
    return found;
}

std::string ResolveCase(int folderFd, const std::string& stored, const FileSystemTraits& traits,
                        bool exact) {
    // Disks that keep case apart never use case twins.
    if (!traits.foldsCase || stored.empty()) {
        return stored;
    }
    struct stat info {};
    const std::string twin = CaseTwinName(stored);
    // An existing twin wins, because the file was stored there after another case form had taken
    // its place.
    if (::fstatat(folderFd, twin.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return twin;
    }
    if (!exact || ::fstatat(folderFd, stored.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return stored;
    }
    // An entry of another case folds onto `stored`, so this file's place is the twin, even if the
    // twin is not there yet.
    return HoldsExactName(folderFd, stored) ? stored : twin;
}

}  // namespace storage
