/*
 * Keeps the application's own preferences in memory and in one key file. Values are read from the
 * file once, on the first call that needs them, and every value is held as raw text. Getters look
 * in the user's stored texts first and fall back to the registered defaults. Setters change only
 * the stored map, and Synchronize writes the whole map back under the one group. Every setter
 * calls Load first: otherwise a value set before the first read would be overwritten by the file's
 * copy.
 */
#include "platform/KeyFileUserDefaults.h"

#include <sys/stat.h>

#include "foundation/AtomicFile.h"
#include "platform/UserFolders.h"

namespace platform {

namespace {

// Load matches the whole header line against this exactly. Synchronize writes it as the only
// header, so other groups in the file do not survive a write.
constexpr const char* kGroup = "[Defaults]";

// Empty when no config folder is known. An empty file name makes Load read nothing, Synchronize
// answer false and UserFileExists answer false.
std::string DefaultUserDefaultsFile() {
    const std::string config = UserConfigFolder();
    return config.empty() ? std::string() : config + "/VORTAN Sync/user-defaults.conf";
}

// "/a/b.conf" gives "/a". A name with no slash, or one whose only slash is the first byte, gives
// an empty text.
std::string FolderOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : file.substr(0, slash);
}

// Keys are the application's own names; a line break or '=' in one would
// break the file, so such keys are never stored.
bool IsStorableKey(const std::string& key) {
    if (key.empty()) {
        return false;
    }
    for (char c : key) {
        // Load reads a line that starts with '[' as a group header, so such a key could never be
        // read back.
        if (c == '=' || c == '\n' || c == '\r' || c == '[') {
            return false;
        }
    }
    return true;
}

// Line breaks inside a value are written as "\n" (and a '\' as "\\"), so
// every value stays on its line.
std::string EscapeLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

// Undoes EscapeLine. '\' followed by 'n' or 'r' gives the line break; '\' followed by any other
// byte gives that byte. A '\' that is the last byte is kept as it is.
std::string UnescapeLine(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

CKeyFileUserDefaults::CKeyFileUserDefaults(std::string file)
    : m_file(file.empty() ? DefaultUserDefaultsFile() : std::move(file)) {}

// Every item is ended by its ';', so {} gives "", {""} gives ";", and {"a;b","c"} gives "a\;b;c;".
std::string CKeyFileUserDefaults::EncodeList(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        for (char c : item) {
            if (c == ';' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
        out += ';';
    }
    return out;
}

std::vector<std::string> CKeyFileUserDefaults::DecodeList(const std::string& text) {
    std::vector<std::string> items;
    std::string item;
    // True while the current item has bytes since the last ';'. Thus "" decodes to {}, ";" to
    // {""}, and "a;b" to {"a","b"}.
    bool pending = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            item += text[++i];
            pending = true;
        } else if (c == ';') {
            items.push_back(std::move(item));
            item.clear();
            pending = false;
        } else {
            item += c;
            pending = true;
        }
    }
    if (pending) {
        // A last item without its ';' still counts.
        items.push_back(std::move(item));
    }
    return items;
}

void CKeyFileUserDefaults::Load() {
    if (m_loaded) {
        return;
    }
    // Set before reading, so a missing or unreadable file is tried only once.
    m_loaded = true;
    std::string text;
    if (m_file.empty() || !ReadWholeFile(m_file, text)) {
        return;
    }
    bool inGroup = false;
    for (const std::string& line : SplitLines(text)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            inGroup = line == kGroup;
            continue;
        }
        const size_t equals = line.find('=');
        // Skips lines outside "[Defaults]", lines without '=', and lines with an empty key.
        if (!inGroup || equals == std::string::npos || equals == 0) {
            continue;
        }
        // The key is kept as written. A key that appears twice keeps its last value.
        m_stored[line.substr(0, equals)] = UnescapeLine(line.substr(equals + 1));
    }
}

void CKeyFileUserDefaults::RegisterBool(const std::string& key, bool value) {
    m_registered[key] = value ? "true" : "false";
}

void CKeyFileUserDefaults::RegisterStringList(const std::string& key,
                                              std::vector<std::string> value) {
    m_registered[key] = EncodeList(value);
}

bool CKeyFileUserDefaults::GetBool(const std::string& key) {
    Load();
    auto found = m_stored.find(key);
    if (found == m_stored.end()) {
        found = m_registered.find(key);
        if (found == m_registered.end()) {
            return false;
        }
    }
    // Only "true" or "1" count as true. A key that is neither stored nor registered answers false.
    return found->second == "true" || found->second == "1";
}

void CKeyFileUserDefaults::SetBool(const std::string& key, bool value) {
    Load();
    // A key that cannot be stored is dropped without notice, and its getter keeps answering the
    // registered value.
    if (IsStorableKey(key)) {
        m_stored[key] = value ? "true" : "false";
    }
}

std::vector<std::string> CKeyFileUserDefaults::GetStringList(const std::string& key) {
    Load();
    auto found = m_stored.find(key);
    if (found == m_stored.end()) {
        found = m_registered.find(key);
        if (found == m_registered.end()) {
            return {};
        }
    }
    return DecodeList(found->second);
}

void CKeyFileUserDefaults::SetStringList(const std::string& key,
                                         const std::vector<std::string>& value) {
    Load();
    if (IsStorableKey(key)) {
        m_stored[key] = EncodeList(value);
    }
}

bool CKeyFileUserDefaults::Synchronize() {
    Load();
    // The folder is made with mode 0700 before the file is written with mode 0600.
    if (m_file.empty() || !MakeFolders(FolderOf(m_file), 0700)) {
        return false;
    }
    std::string text = std::string(kGroup) + "\n";
    for (const auto& [key, value] : m_stored) {
        text += key + "=" + EscapeLine(value) + "\n";
    }
    return WriteFileAtomically(m_file, text, 0600);
}

bool CKeyFileUserDefaults::UserFileExists() {
    // Checks only that the file is there, whether or not it could be read, and does not load it.
    struct stat info {};
    return !m_file.empty() && ::stat(m_file.c_str(), &info) == 0;
}

}  // namespace platform
