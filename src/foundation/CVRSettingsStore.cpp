#include "foundation/CVRSettingsStore.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <sstream>

#include "foundation/AtomicFile.h"
#include "foundation/CVRLog.h"
#include "foundation/CVRSettingsFileReader.h"
#include "foundation/FdIo.h"
#include "foundation/SettingsNameRules.h"
#include "foundation/UniqueFd.h"

namespace {

// Every user of the machine may read and change the settings file.
// Only this server's user: the file holds the devices' MACs (which is all a
// paired device is known by), their saves and the encrypted secrets.
constexpr mode_t kSettingsFileMode = 0600;

const char kRootName[] = "Root";

// `text` fit for one log line: bytes outside printable ASCII as \xNN.
std::string Printable(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            out.push_back(c);
        } else {
            out += "\\x";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0f]);
        }
    }
    return out;
}

enum class ReadResult { eRead, eMissing, eFailed };

// The whole file in `*contents`. Plain POSIX reads, because a stream that
// meets a folder or an I/O error throws from deep inside its buffer.
ReadResult ReadWholeFile(const std::string& path, std::string* contents, int* error) {
    utils::CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsValid()) {
        *error = errno;
        return errno == ENOENT ? ReadResult::eMissing : ReadResult::eFailed;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ReadFull(fd.Get(), buffer, sizeof(buffer));
        if (got < 0) {
            *error = errno;
            return ReadResult::eFailed;
        }
        contents->append(buffer, static_cast<size_t>(got));
        if (static_cast<size_t>(got) < sizeof(buffer)) {
            return ReadResult::eRead;  // a short buffer means the end of the file
        }
    }
}

}  // namespace

CVRSettingsStore::CVRSettingsStore(std::string filePath)
    : m_filePath(std::move(filePath)), m_root(nullptr, kRootName) {}

bool CVRSettingsStore::LoadConfiguration() {
    utils::CAutoLock lock(m_mutex);
    std::string contents;
    int error = 0;
    switch (ReadWholeFile(m_filePath, &contents, &error)) {
        case ReadResult::eMissing:
            return true;  // no file yet: the first setter creates it
        case ReadResult::eFailed:
            // Nothing was read, so the store starts empty as with a missing
            // file; but the file holds the paired devices, the storage
            // folder and the secrets, so no save may replace it.
            m_unreadableReason = ::strerror(error);
            CVRLog::LogData("CVRSettings: reading \"" + m_filePath + "\" failed: " +
                            m_unreadableReason +
                            "; starting with empty settings, and the file is not written");
            return true;
        case ReadResult::eRead:
            break;
    }

    CVRSettingsFileReader reader(&m_root);
    size_t failedLine = 0;
    const int code = reader.ReadAll(contents, &failedLine);
    if (code == settings_file::kLineAccepted) {
        return true;
    }
    // The lines from the refused one on are not in the tree, so the next
    // save would drop them; keep the file as it was for whoever repairs it.
    const std::string keptPath = m_filePath + ".damaged";
    const bool kept = WriteFileAtomically(keptPath, contents, kSettingsFileMode);
    CVRLog::LogData("CVRSettings: line " + std::to_string(failedLine) + " of \"" + m_filePath +
                    "\" refused (code " + std::to_string(code) +
                    "); the lines from it on are not loaded; " +
                    (kept ? "the file as it was is kept in \"" + keptPath + "\""
                          : std::string("it could not be kept aside")));
    return false;
}

std::string CVRSettingsStore::UnreadableReason() const {
    utils::CAutoLock lock(m_mutex);
    return m_unreadableReason;
}

bool CVRSettingsStore::SaveConfiguration() {
    utils::CAutoLock lock(m_mutex);
    if (!m_unreadableReason.empty()) {
        return false;
    }
    std::ostringstream out;
    m_root.PrintNameSpaceToStream(out);
    return WriteFileAtomically(m_filePath, out.str(), kSettingsFileMode);
}

template <typename Fill>
bool CVRSettingsStore::Set(const std::string& name, const std::string& path, Fill fill) {
    if (!IsStorableValueName(name) || !IsStorableNameSpacePath(path)) {
        CVRLog::LogData("CVRSettings: refused to set value \"" + Printable(name) +
                        "\" in namespace \"" + Printable(path) +
                        "\": the settings file cannot hold that name (namespaces take ASCII "
                        "letters and digits, values also '_')");
        return false;
    }
    utils::CAutoLock lock(m_mutex);
    CVRSettingsNameSpace* nameSpace = m_root.FindNameSpaceAndCreate(path);
    fill(*nameSpace->FindOrAddValue(name));
    if (m_bTransactionOpened) {
        return true;
    }
    return SaveConfiguration();
}

bool CVRSettingsStore::SetStdString(const std::string& name, const std::string& path,
                                    const std::string& text) {
    return Set(name, path, [&text](CVRSettingsValue& value) { value.SetStdString(text); });
}

bool CVRSettingsStore::SetWString(const std::string& name, const std::string& path,
                                  const std::wstring& text) {
    return Set(name, path, [&text](CVRSettingsValue& value) { value.SetWString(text); });
}

bool CVRSettingsStore::SetBool(const std::string& name, const std::string& path, bool flag) {
    return Set(name, path, [flag](CVRSettingsValue& value) { value.SetInt(flag ? 1 : 0); });
}

bool CVRSettingsStore::SetSignedNumber(const std::string& name, const std::string& path,
                                       long long number) {
    return Set(name, path, [number](CVRSettingsValue& value) { value.SetInt(number); });
}

bool CVRSettingsStore::SetUnsignedNumber(const std::string& name, const std::string& path,
                                         unsigned long long number) {
    return Set(name, path, [number](CVRSettingsValue& value) { value.SetUnsignedInt(number); });
}

bool CVRSettingsStore::SetBinary(const std::string& name, const std::string& path,
                                 const std::vector<unsigned char>& bytes) {
    return Set(name, path, [&bytes](CVRSettingsValue& value) { value.SetBinary(bytes); });
}

const CVRSettingsValue* CVRSettingsStore::Find(const std::string& name,
                                               const std::string& path) const {
    const CVRSettingsNameSpace* nameSpace = m_root.FindNameSpace(path);
    return nameSpace != nullptr ? nameSpace->FindValueByName(name) : nullptr;
}

std::string CVRSettingsStore::GetStdString(const std::string& name, const std::string& path,
                                           const std::string& defaultValue) const {
    utils::CAutoLock lock(m_mutex);
    const CVRSettingsValue* value = Find(name, path);
    return value != nullptr ? value->ToStdString() : defaultValue;
}

std::wstring CVRSettingsStore::GetWString(const std::string& name, const std::string& path,
                                          const std::wstring& defaultValue) const {
    utils::CAutoLock lock(m_mutex);
    const CVRSettingsValue* value = Find(name, path);
    return value != nullptr ? value->ToWString() : defaultValue;
}

bool CVRSettingsStore::GetBool(const std::string& name, const std::string& path,
                               bool defaultValue, bool* flag) const {
    int number = 0;
    if (!GetInt(name, path, 0, &number)) {
        *flag = defaultValue;
        return false;
    }
    *flag = number != 0;
    return true;
}

bool CVRSettingsStore::GetInt(const std::string& name, const std::string& path, int defaultValue,
                              int* number) const {
    utils::CAutoLock lock(m_mutex);
    const CVRSettingsValue* value = Find(name, path);
    int parsed = 0;
    if (value == nullptr || !value->ToInt(&parsed)) {
        *number = defaultValue;
        return false;
    }
    *number = parsed;
    return true;
}

bool CVRSettingsStore::GetBinary(const std::string& name, const std::string& path,
                                 std::vector<unsigned char>* bytes) const {
    utils::CAutoLock lock(m_mutex);
    const CVRSettingsValue* value = Find(name, path);
    if (value == nullptr) {
        return false;
    }
    *bytes = value->ToBinary();
    return true;
}

bool CVRSettingsStore::SaveAfterRemoval() {
    return m_bTransactionOpened || SaveConfiguration();
}

bool CVRSettingsStore::RemoveValue(const std::string& name, const std::string& path,
                                   bool* saved) {
    utils::CAutoLock lock(m_mutex);
    if (saved != nullptr) {
        *saved = true;
    }
    CVRSettingsNameSpace* nameSpace = m_root.FindNameSpace(path);
    if (nameSpace == nullptr || !nameSpace->RemoveValue(name)) {
        return false;
    }
    const bool written = SaveAfterRemoval();
    if (saved != nullptr) {
        *saved = written;
    }
    return true;
}

bool CVRSettingsStore::RemoveNameSpace(const std::string& path, bool* saved) {
    utils::CAutoLock lock(m_mutex);
    if (saved != nullptr) {
        *saved = true;
    }
    CVRSettingsNameSpace* nameSpace = m_root.FindNameSpace(path);
    if (nameSpace == nullptr) {
        return false;
    }
    nameSpace->Parent()->RemoveNameSpace(nameSpace);
    const bool written = SaveAfterRemoval();
    if (saved != nullptr) {
        *saved = written;
    }
    return true;
}

std::vector<std::string> CVRSettingsStore::GetSubNameSpaces(const std::string& path) const {
    utils::CAutoLock lock(m_mutex);
    const CVRSettingsNameSpace* nameSpace = m_root.FindNameSpace(path);
    return nameSpace != nullptr ? nameSpace->ChildrenNameSpacesNames()
                                : std::vector<std::string>();
}

std::vector<std::string> CVRSettingsStore::GetValuesNames(const std::string& path) const {
    utils::CAutoLock lock(m_mutex);
    const CVRSettingsNameSpace* nameSpace = m_root.FindNameSpace(path);
    return nameSpace != nullptr ? nameSpace->ChildrenValuesNames() : std::vector<std::string>();
}

void CVRSettingsStore::StartTransaction() {
    utils::CAutoLock lock(m_mutex);
    m_bTransactionOpened = true;
}

bool CVRSettingsStore::Commit() {
    utils::CAutoLock lock(m_mutex);
    m_bTransactionOpened = false;
    return SaveConfiguration();
}
