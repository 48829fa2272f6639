#include "store/detail/SettingsSecrets.h"

#include <vector>

#include "crypt/CCrypter.h"
#include "foundation/CVRLog.h"
#include "foundation/CVRSettings.h"

namespace settings_secrets {
namespace {

template <typename T>
T ReadSecret(const std::string& name, const std::string& path) {
    std::vector<unsigned char> stored;
    if (!CVRSettings::GetBinary(name, path, &stored, true) || stored.empty()) {
        return T();
    }
    const std::vector<char> bytes(stored.begin(), stored.end());
    T text = DecryptString<T>(bytes);
    if (!text.empty()) {
        return text;
    }
    // The encryptor refuses a zero length word, so an empty secret comes
    // back empty too; it is told apart from a damaged value by its stored
    // form, which is the same for every empty text under the fixed key.
    if (bytes != EncryptString<T>(T())) {
        CVRLog::LogData("Settings: the secret value " + path + "/" + name +
                        " cannot be decrypted; it reads as empty");
    }
    return T();
}

template <typename T>
bool WriteSecret(const std::string& name, const std::string& path, const T& text) {
    const std::vector<char> bytes = EncryptString<T>(text);
    if (bytes.empty()) {
        // Storing nothing would pass for a saved secret; keep the old value.
        CVRLog::LogData("Settings: the secret value " + path + "/" + name +
                        " cannot be encrypted; it is not saved");
        return false;
    }
    return CVRSettings::SetBinary(name, path,
                                  std::vector<unsigned char>(bytes.begin(), bytes.end()), true);
}

}  // namespace

std::string ReadNarrowSecret(const std::string& name, const std::string& path) {
    return ReadSecret<std::string>(name, path);
}

std::wstring ReadWideSecret(const std::string& name, const std::string& path) {
    return ReadSecret<std::wstring>(name, path);
}

bool WriteNarrowSecret(const std::string& name, const std::string& path, const std::string& text) {
    return WriteSecret(name, path, text);
}

bool WriteWideSecret(const std::string& name, const std::string& path, const std::wstring& text) {
    return WriteSecret(name, path, text);
}

}  // namespace settings_secrets
