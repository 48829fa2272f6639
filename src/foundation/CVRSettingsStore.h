#pragma once
// One settings tree under "Root" and the file that keeps a copy of it. The
// process uses one of these through CVRSettings; tests make their own so that
// a fresh load can be checked in a new store object.

#include <chrono>
#include <optional>
#include <set>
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
// A change that the file did not take is undone: a setter or removal whose
// write fails leaves the tree as it was (and reports the failure), and so
// does a commit that fails, for every change of its transaction, so that
// memory never holds what the file refused and no later write carries it.
// An undo never touches what another change made since. The one exception
// is a deferred value (SetStdStringDeferred), which only informs: it stays
// set, and a write that cannot carry it logs that it was not saved.
//
// Names the file cannot carry are refused by the setters (false, nothing
// changed): namespace names keep to ASCII letters and digits, value names to
// ASCII letters, digits and '_'.
//
// Thread-safe. Two locks: m_writeMutex serialises the writers (every
// setter, removal and write of the file, and a transaction from its start
// to its end); m_mutex guards the tree and is held only for lookups, for
// applying a change and for turning the tree into the file's text, never
// during the file write itself, so readers do not wait for the disk.
// Order: m_writeMutex before m_mutex; both are recursive. Owns its tree;
// returns copies only.
class CVRSettingsStore {
public:
    // How long a deferred value may wait in memory while others keep being
    // deferred: once this long has passed since the file was last written,
    // WriteDeferredIfDue writes it.
    static constexpr std::chrono::milliseconds kDeferredWriteInterval{5000};

    explicit CVRSettingsStore(std::string filePath,
                              std::chrono::milliseconds deferredWriteInterval =
                                  kDeferredWriteInterval);
    CVRSettingsStore(const CVRSettingsStore&) = delete;
    CVRSettingsStore& operator=(const CVRSettingsStore&) = delete;
    ~CVRSettingsStore();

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
    // there but could not be read. REQUIRES: no transaction of this thread
    // is open.
    bool SaveConfiguration();

    // Setters: the value keeps its place when it exists, else it is appended;
    // missing namespaces are appended in path order. Return false when a
    // name is refused or the file write fails; either way the tree is as it
    // was. Inside this thread's transaction true once the tree holds the
    // change (the commit decides whether it stays).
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

    // Sets the value in the tree at once without writing the file, for
    // values whose loss costs nothing but information (a device's last
    // transfer date, set for every received file). The next write of any
    // kind carries it, as do WriteDeferred and WriteDeferredIfDue. False
    // only when a name is refused. Waits for no file write.
    bool SetStdStringDeferred(const std::string& name, const std::string& path,
                              const std::string& text);
    // Writes the file when a deferred value is not in it yet and the file
    // was last written at least the deferred interval ago, unless another
    // thread is already at it. Call without holding locks that writers of
    // the settings take.
    void WriteDeferredIfDue();
    // Writes the file when a deferred value is not in it yet; true when
    // none is left unsaved.
    bool WriteDeferred();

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

    // Return whether the value or namespace existed. When `saved` is given
    // it tells whether the removal stands: false when a removal outside a
    // transaction could not be written, which puts it back. Nothing is
    // written when nothing was removed.
    bool RemoveValue(const std::string& name, const std::string& path, bool* saved = nullptr);
    bool RemoveNameSpace(const std::string& path, bool* saved = nullptr);

    // Names of the direct children or of the values, in order; empty when
    // the path does not exist.
    std::vector<std::string> GetSubNameSpaces(const std::string& path) const;
    std::vector<std::string> GetValuesNames(const std::string& path) const;

    // Opens a transaction of the calling thread: until Commit or Rollback
    // its setters and removals change the tree (readers see the changes at
    // once) without writing the file, and every other thread's writer waits.
    // A second call before the end does nothing (no nesting).
    // REQUIRES: this thread has no transaction of another store open.
    void StartTransaction();
    // Writes the file and ends this thread's transaction; returns the
    // write's result. When the write fails, every change of the
    // transaction is undone. Without a transaction it simply writes.
    bool Commit();
    // Undoes every change of this thread's transaction and ends it, writing
    // nothing; does nothing without one.
    void Rollback();

private:
    struct Change;

    bool SetSignedNumber(const std::string& name, const std::string& path, long long number);
    bool SetUnsignedNumber(const std::string& name, const std::string& path,
                           unsigned long long number);
    // Applies a change to the value through `fill` and, outside a
    // transaction of this thread, writes the file (undoing the change when
    // the write fails). `fill` writes the new bytes into the value.
    template <typename Fill>
    bool Set(const std::string& name, const std::string& path, Fill fill);
    // Records `change` in this thread's transaction, or writes the file and
    // undoes `change` when that fails. REQUIRES: m_writeMutex held, not
    // m_mutex; `change` already applied.
    bool Finish(Change change);
    // Turns the tree into the file's text; false when the file must not be
    // written over. REQUIRES: m_writeMutex and m_mutex held.
    bool TakeSnapshot(std::string* text, unsigned long long* generation);
    // Writes `text`, then records the outcome under m_mutex; a failure is
    // logged for the deferred values that it leaves unsaved.
    // REQUIRES: m_writeMutex held, not m_mutex.
    bool WriteSnapshot(const std::string& text, unsigned long long generation);
    // Puts the tree back as it was before `change`, unless what it touched
    // has been changed again since. REQUIRES: m_mutex held.
    void Undo(Change& change);
    bool InOwnTransaction() const;
    // The value, or null. REQUIRES: m_mutex held.
    const CVRSettingsValue* Find(const std::string& name, const std::string& path) const;
    // Removes the value (or, when `name` is null, the namespace) at `path`.
    bool Remove(const std::string* name, const std::string& path, bool* saved);

    // Set at construction.
    const std::string m_filePath;
    const std::chrono::milliseconds m_deferredWriteInterval;

    // Taken before m_mutex; held by the thread of an open transaction.
    utils::CAutoSection m_writeMutex;
    // Guarded by m_writeMutex.
    std::optional<utils::CAutoLock> m_transactionLock;
    std::vector<Change> m_transactionChanges;

    // Guarded by m_mutex.
    mutable utils::CAutoSection m_mutex;
    CVRSettingsNameSpace m_root;
    // Counts the changes made to the tree; each value carries the count of
    // the change that set it last.
    unsigned long long m_generation = 0;
    // Deferred values the file does not hold yet ("path/name"), and the
    // count of the latest deferred change.
    std::set<std::string> m_unsavedDeferred;
    unsigned long long m_deferredGeneration = 0;
    std::chrono::steady_clock::time_point m_lastWrite;
    bool m_deferredWriteClaimed = false;
    // The size of the last text written, to reserve the next one at once.
    size_t m_lastTextBytes = 0;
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
