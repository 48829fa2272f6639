#pragma once
// One settings tree under "Root" and the file that keeps a copy of it. The
// process uses one of these through CVRSettings; tests make their own so that
// a fresh load can be checked in a new store object.

#include <string>
#include <type_traits>
#include <vector>

#include "foundation/AutoSection.h"
#include "foundation/CVRSettingsNameSpace.h"

// A setting is addressed by a value name and a namespace path ("A/B/C", '\'
// counts as '/'; the root itself is never named). Every setter and removal
// rewrites the whole file unless a transaction is open; the file is replaced
// atomically, so it always holds either the previous or the new tree.
//
// Names the file cannot carry are refused by the setters (false, nothing
// changed): namespace names keep to ASCII letters and digits, value names to
// ASCII letters, digits and '_'.
//
// Thread-safe: every public method takes m_mutex (recursive) for its whole
// run, the file write included. Owns its tree; returns copies only.
class CVRSettingsStore {
public:
    explicit CVRSettingsStore(std::string filePath);
    CVRSettingsStore(const CVRSettingsStore&) = delete;
    CVRSettingsStore& operator=(const CVRSettingsStore&) = delete;

    const std::string& FilePath() const { return m_filePath; }

    // Reads the file into the tree. Returns true when the file is missing or
    // unreadable (the tree stays as it is) or was read to its end. Returns
    // false at the first refused line: the lines before it stay in the tree,
    // the reason is logged, and the file as it was is copied to
    // "<file>.damaged" so that the next save does not lose the rest for good.
    // A file that exists but cannot be read (no permission, an I/O error, a
    // folder in its place) is never written over: every later save fails,
    // and UnreadableReason tells why.
    // REQUIRES: called once, before any other use of this store.
    bool LoadConfiguration();

    // Why the file that LoadConfiguration found could not be read (the
    // system's error text); empty when it was read, or was missing.
    std::string UnreadableReason() const;

    // Writes the whole tree to the file with mode 0600. Returns false, the
    // file keeping its previous contents, when it cannot be written or was
    // there but could not be read.
    bool SaveConfiguration();

    // Setters: the value keeps its place when it exists, else it is appended;
    // missing namespaces are appended in path order. Return false when a
    // name is refused (nothing changed) or the file write fails (the change
    // stays in the tree and reaches the file with the next good write);
    // inside a transaction true once the tree holds the change.
    bool SetStdString(const std::string& name, const std::string& path, const std::string& text);
    // Every character as 4 bytes, least significant first.
    bool SetWString(const std::string& name, const std::string& path, const std::wstring& text);
    // "1" or "0".
    bool SetBool(const std::string& name, const std::string& path, bool flag);
    // Integers and enumerations as decimal text (a one-byte integer as a
    // number, never as a character); bool as SetBool.
    template <typename T>
    bool SetInt(const std::string& name, const std::string& path, T number);
    bool SetBinary(const std::string& name, const std::string& path,
                   const std::vector<unsigned char>& bytes);

    // Getters give `defaultValue` when the namespace or value is missing.
    std::string GetStdString(const std::string& name, const std::string& path,
                             const std::string& defaultValue) const;
    std::wstring GetWString(const std::string& name, const std::string& path,
                            const std::wstring& defaultValue) const;
    // `*flag` receives the value (any non-zero number is true) or, when the
    // value is missing or not a number, `defaultValue`. Returns true when the
    // stored value was used.
    bool GetBool(const std::string& name, const std::string& path, bool defaultValue,
                 bool* flag) const;
    // `*number` receives the value read as a stream reads an int, or the
    // default when it is missing, has no digits or does not fit an int.
    // Returns true when the stored value was used.
    bool GetInt(const std::string& name, const std::string& path, int defaultValue,
                int* number) const;
    // True with the bytes in `*bytes` when the value exists; false leaves
    // `*bytes` untouched.
    bool GetBinary(const std::string& name, const std::string& path,
                   std::vector<unsigned char>* bytes) const;

    // Return whether the value or namespace existed (and is now gone). When
    // `saved` is given it tells whether the tree reached the file: false
    // only when a removal happened outside a transaction and the write
    // failed. Nothing is written when nothing was removed.
    bool RemoveValue(const std::string& name, const std::string& path, bool* saved = nullptr);
    bool RemoveNameSpace(const std::string& path, bool* saved = nullptr);

    // Names of the direct children or of the values, in order; empty when
    // the path does not exist.
    std::vector<std::string> GetSubNameSpaces(const std::string& path) const;
    std::vector<std::string> GetValuesNames(const std::string& path) const;

    // Defers file writes until Commit. One flag, no nesting and no rollback:
    // changes are in the tree at once, visible to every thread.
    void StartTransaction();
    // Ends the transaction (for every thread) and writes the file; returns
    // the write's result. Without a transaction it simply writes.
    bool Commit();

private:
    bool SetSignedNumber(const std::string& name, const std::string& path, long long number);
    bool SetUnsignedNumber(const std::string& name, const std::string& path,
                           unsigned long long number);
    // Resolves and fills the value under the lock, then saves unless a
    // transaction is open. `fill` writes the new bytes into the value.
    template <typename Fill>
    bool Set(const std::string& name, const std::string& path, Fill fill);
    // The value, or null. REQUIRES: m_mutex held.
    const CVRSettingsValue* Find(const std::string& name, const std::string& path) const;
    // Saves after a removal unless a transaction is open. REQUIRES: m_mutex.
    bool SaveAfterRemoval();

    // Set at construction.
    const std::string m_filePath;

    // Guarded by m_mutex.
    mutable utils::CAutoSection m_mutex;
    CVRSettingsNameSpace m_root;
    bool m_bTransactionOpened = false;
    // Set by LoadConfiguration when the file exists but could not be read;
    // it then holds settings this tree lacks, so no save may replace it.
    std::string m_unreadableReason;
};

template <typename T>
bool CVRSettingsStore::SetInt(const std::string& name, const std::string& path, T number) {
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "SetInt takes integers and enums");
    if constexpr (std::is_same_v<T, bool>) {
        return SetBool(name, path, number);
    } else if constexpr (std::is_enum_v<T>) {
        return SetInt(name, path, static_cast<std::underlying_type_t<T>>(number));
    } else if constexpr (std::is_signed_v<T>) {
        return SetSignedNumber(name, path, static_cast<long long>(number));
    } else {
        return SetUnsignedNumber(name, path, static_cast<unsigned long long>(number));
    }
}
