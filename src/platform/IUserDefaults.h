#pragma once
// The user's own preferences of the application (not the server's
// settings, which every user shares): named booleans and lists of texts,
// with registered defaults that are never written out.

#include <string>
#include <vector>

namespace platform {

// Main thread only.
class IUserDefaults {
public:
    virtual ~IUserDefaults() = default;

    // Values answered while the user has stored none of their own.
    virtual void RegisterBool(const std::string& key, bool value) = 0;
    virtual void RegisterStringList(const std::string& key, std::vector<std::string> value) = 0;

    virtual bool GetBool(const std::string& key) = 0;
    virtual void SetBool(const std::string& key, bool value) = 0;
    virtual std::vector<std::string> GetStringList(const std::string& key) = 0;
    virtual void SetStringList(const std::string& key, const std::vector<std::string>& value) = 0;

    // Writes what was set to the user's file. False when it cannot.
    virtual bool Synchronize() = 0;

    // True once the user's file exists (any earlier run under this user
    // that stored a value).
    virtual bool UserFileExists() = 0;
};

}  // namespace platform
