#pragma once
// User defaults that live as long as the process: for the headless shell,
// which has no desktop user whose preferences would matter, and so writes
// nothing into anyone's home folder.

#include <map>
#include <string>
#include <vector>

#include "platform/IUserDefaults.h"

namespace platform {

// Main thread only.
class CMemoryUserDefaults final : public IUserDefaults {
public:
    void RegisterBool(const std::string& key, bool value) override { m_registeredBools[key] = value; }
    void RegisterStringList(const std::string& key, std::vector<std::string> value) override {
        m_registeredLists[key] = std::move(value);
    }
    bool GetBool(const std::string& key) override {
        const auto found = m_bools.find(key);
        if (found != m_bools.end()) {
            return found->second;
        }
        const auto registered = m_registeredBools.find(key);
        return registered != m_registeredBools.end() && registered->second;
    }
    void SetBool(const std::string& key, bool value) override { m_bools[key] = value; }
    std::vector<std::string> GetStringList(const std::string& key) override {
        const auto found = m_lists.find(key);
        if (found != m_lists.end()) {
            return found->second;
        }
        const auto registered = m_registeredLists.find(key);
        return registered != m_registeredLists.end() ? registered->second
                                                     : std::vector<std::string>();
    }
    void SetStringList(const std::string& key, const std::vector<std::string>& value) override {
        m_lists[key] = value;
    }
    // Nothing to write; "stored" from now on.
    bool Synchronize() override {
        m_synchronized = true;
        return true;
    }
    bool UserFileExists() override { return m_synchronized; }

private:
    std::map<std::string, bool> m_registeredBools;
    std::map<std::string, std::vector<std::string>> m_registeredLists;
    std::map<std::string, bool> m_bools;
    std::map<std::string, std::vector<std::string>> m_lists;
    bool m_synchronized = false;
};

}  // namespace platform
