#pragma once
// The user's preferences of the application in a key file of their own
// ("<config>/VORTAN Sync/user-defaults.conf", mode 0600), in the desktop's
// key-file syntax: one group "[Defaults]", lines "key=value", booleans as
// "true"/"false", lists as items each ended by ';' (a ';' or '\' inside an
// item escaped by '\').

#include <map>
#include <string>
#include <vector>

#include "platform/IUserDefaults.h"

namespace platform {

// Main thread only. Reads the file once, on first use; Synchronize writes
// every value set since (registered defaults are never written).
class CKeyFileUserDefaults final : public IUserDefaults {
public:
    // `file` empty: the default place under the user's config folder.
    explicit CKeyFileUserDefaults(std::string file = std::string());

    void RegisterBool(const std::string& key, bool value) override;
    void RegisterStringList(const std::string& key, std::vector<std::string> value) override;
    bool GetBool(const std::string& key) override;
    void SetBool(const std::string& key, bool value) override;
    std::vector<std::string> GetStringList(const std::string& key) override;
    void SetStringList(const std::string& key, const std::vector<std::string>& value) override;
    bool Synchronize() override;
    bool UserFileExists() override;

    const std::string& File() const { return m_file; }

    // The syntax of one list value, both ways (exposed for the tests).
    static std::string EncodeList(const std::vector<std::string>& items);
    static std::vector<std::string> DecodeList(const std::string& text);

private:
    void Load();

    // Set at construction.
    const std::string m_file;

    bool m_loaded = false;
    // Raw texts of the values: the user's, and the registered ones.
    std::map<std::string, std::string> m_stored;
    std::map<std::string, std::string> m_registered;
};

}  // namespace platform
