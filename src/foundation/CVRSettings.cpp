/*
 * Forwards each static CVRSettings call to the one CVRSettingsStore that the first Initialize
 * creates and publishes through an atomic pointer. Every wrapper loads that pointer first. While
 * it is null, getters hand back their default; setters, removals, Commit, WriteDeferred and
 * SaveConfiguration report false; and the transaction and WriteDeferredIfDue calls do nothing.
 * Initialize loads the file into a fresh store before publishing it, so any thread that sees the
 * pointer sees the loaded tree. FileBytesOfValue needs no store: it derives a nesting level from
 * the path text alone.
 */
#include "foundation/CVRSettings.h"

#include <atomic>
#include <exception>
#include <memory>

#include "foundation/CVRLog.h"
#include "foundation/CVRSettingsValue.h"
#include "foundation/TextHelpers.h"

namespace {

// Made once by Initialize and never destroyed before the process ends, so
// threads still running at exit never see it go away. Atomic because the
// first Initialize may race with nothing but a sanitizer cannot know that.
std::atomic<CVRSettingsStore*> g_store{nullptr};

}  // namespace

// Acquire pairs with the release store in Initialize, so a caller that gets a non-null pointer
// also sees everything the load put into the tree.
CVRSettingsStore* CVRSettings::Store() {
    return g_store.load(std::memory_order_acquire);
}

bool CVRSettings::Initialize(const std::wstring& path) {
    // A later call returns true even when the first load failed, and it neither reads the file
    // again nor looks at the new path.
    if (Store() != nullptr) {
        return true;
    }
    std::string filePath;
    // When the path cannot be converted, nothing is published. Every call then keeps behaving as
    // before Initialize, and a later Initialize may try again.
    try {
        filePath = utf16_to_utf8(path);
    } catch (const std::exception& error) {
        CVRLog::LogData(std::string("CVRSettings::Initialize: the settings path is not valid "
                                    "text (") +
                        error.what() + "); settings are not available");
        return false;
    }
    // Deliberately leaked: the tree lives until the process ends.
    auto store = std::make_unique<CVRSettingsStore>(filePath);
    // The store is published whatever the load returned, so UnreadableReason can still explain a
    // failed read; only the caller sees the boolean.
    const bool loaded = store->LoadConfiguration();
    // From here the global owns the store; nothing deletes it.
    g_store.store(store.release(), std::memory_order_release);
    return loaded;
}

std::string CVRSettings::UnreadableReason() {
    CVRSettingsStore* store = Store();
    return store != nullptr ? store->UnreadableReason() : std::string();
}

// The last bool is accepted for callers' sake and never read, here and in every wrapper below.
bool CVRSettings::SetStdString(const std::string& name, const std::string& path,
                               const std::string& text, bool) {
    CVRSettingsStore* store = Store();
    return store != nullptr && store->SetStdString(name, path, text);
}

bool CVRSettings::SetWString(const std::string& name, const std::string& path,
                             const std::wstring& text, bool) {
    CVRSettingsStore* store = Store();
    return store != nullptr && store->SetWString(name, path, text);
}

bool CVRSettings::SetBool(const std::string& name, const std::string& path, bool flag, bool) {
    CVRSettingsStore* store = Store();
    return store != nullptr && store->SetBool(name, path, flag);
}

bool CVRSettings::SetBinary(const std::string& name, const std::string& path,
                            const std::vector<unsigned char>& bytes, bool) {
    CVRSettingsStore* store = Store();
    return store != nullptr && store->SetBinary(name, path, bytes);
}

bool CVRSettings::SetStdStringDeferred(const std::string& name, const std::string& path,
                                       const std::string& text) {
    CVRSettingsStore* store = Store();
    return store != nullptr && store->SetStdStringDeferred(name, path, text);
}

void CVRSettings::WriteDeferredIfDue() {
    if (CVRSettingsStore* store = Store()) {
        store->WriteDeferredIfDue();
    }
}

bool CVRSettings::WriteDeferred() {
    CVRSettingsStore* store = Store();
    return store != nullptr && store->WriteDeferred();
}

std::string CVRSettings::GetStdString(const std::string& name, const std::string& path,
                                      const std::string& defaultValue, bool) {
    CVRSettingsStore* store = Store();
    return store != nullptr ? store->GetStdString(name, path, defaultValue) : defaultValue;
}

std::wstring CVRSettings::GetWString(const std::string& name, const std::string& path,
                                     const std::wstring& defaultValue, bool) {
    CVRSettingsStore* store = Store();
    return store != nullptr ? store->GetWString(name, path, defaultValue) : defaultValue;
}

// `flag` must not be null: it receives the default even before Initialize, where the result is
// false because no stored value was used.
bool CVRSettings::GetBool(const std::string& name, const std::string& path, bool defaultValue,
                          bool* flag, bool) {
    CVRSettingsStore* store = Store();
    if (store == nullptr) {
        *flag = defaultValue;
        return false;
    }
    return store->GetBool(name, path, defaultValue, flag);
}

bool CVRSettings::GetInt(const std::string& name, const std::string& path, int defaultValue,
                         int* number, bool) {
    CVRSettingsStore* store = Store();
    if (store == nullptr) {
        *number = defaultValue;
        return false;
    }
    return store->GetInt(name, path, defaultValue, number);
}

bool CVRSettings::GetBinary(const std::string& name, const std::string& path,
                            std::vector<unsigned char>* bytes, bool) {
    CVRSettingsStore* store = Store();
    return store != nullptr && store->GetBinary(name, path, bytes);
}

// `saved` is optional; before Initialize it is set to false, like a removal that could not be
// written.
bool CVRSettings::RemoveValue(const std::string& name, const std::string& path, bool,
                              bool* saved) {
    CVRSettingsStore* store = Store();
    if (store == nullptr) {
        if (saved != nullptr) {
            *saved = false;
        }
        return false;
    }
    return store->RemoveValue(name, path, saved);
}

bool CVRSettings::RemoveNameSpace(const std::string& path, bool, bool* saved) {
    CVRSettingsStore* store = Store();
    if (store == nullptr) {
        if (saved != nullptr) {
            *saved = false;
        }
        return false;
    }
    return store->RemoveNameSpace(path, saved);
}

std::vector<std::string> CVRSettings::GetSubNameSpaces(const std::string& path, bool) {
    CVRSettingsStore* store = Store();
    return store != nullptr ? store->GetSubNameSpaces(path) : std::vector<std::string>();
}

// Example: "Root/Devices" and "Root/Devices/" both give level 2, "Root" gives 1, and "" gives 0;
// either slash kind separates elements.
size_t CVRSettings::FileBytesOfValue(const std::string& name, const std::string& path,
                                     std::string_view text) {
    // The namespace's nesting level: one per element of its path below the
    // root, a trailing '/' naming the same namespace.
    int level = path.empty() ? 0 : 1;
    // The i + 1 bound stops before the last character, so a trailing separator adds no level.
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        if (path[i] == '/' || path[i] == '\\') {
            ++level;
        }
    }
    return CVRSettingsValue::FileBytes(name, text, level);
}

std::vector<std::string> CVRSettings::GetValuesNames(const std::string& path, bool) {
    CVRSettingsStore* store = Store();
    return store != nullptr ? store->GetValuesNames(path) : std::vector<std::string>();
}

// Before Initialize, StartTransaction and Rollback do nothing, so a CVRSettingsTransaction made
// that early is harmless and its Commit reports false.
void CVRSettings::StartTransaction() {
    if (CVRSettingsStore* store = Store()) {
        store->StartTransaction();
    }
}

bool CVRSettings::Commit() {
    CVRSettingsStore* store = Store();
    return store != nullptr && store->Commit();
}

void CVRSettings::Rollback() {
    if (CVRSettingsStore* store = Store()) {
        store->Rollback();
    }
}

bool CVRSettings::SaveConfiguration() {
    CVRSettingsStore* store = Store();
    return store != nullptr && store->SaveConfiguration();
}
