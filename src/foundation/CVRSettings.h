#pragma once
// The process-wide settings store behind "config.cfg": every persistent
// setting of the program, as a tree of namespaces holding named byte values.
// CSettingsManager knows the keys; this class knows only names, paths and
// encodings. The work is done by one CVRSettingsStore made by Initialize.
//
// Every operation but Initialize, the transaction calls and the deferred
// ones takes a last bool that has no effect (callers pass true). The file is
// read only by Initialize; to read another settings file (the previous
// installation's), load it into a CVRSettingsStore of its own.

#include <string>
#include <string_view>
#include <vector>

#include "foundation/CVRSettingsStore.h"

// Static only; never instantiated. Thread-safe after Initialize (each call
// runs under the store's recursive lock). Before Initialize every getter
// gives its default and every setter, removal and Commit fails.
class CVRSettings {
public:
    CVRSettings() = delete;

    // The first call creates the tree, remembers `path` and loads the file:
    // it returns the load's result (true for a missing file, false at a
    // refused line, see CVRSettingsStore::LoadConfiguration). Every later
    // call returns true and changes nothing.
    // REQUIRES: no other thread uses the store yet.
    static bool Initialize(const std::wstring& path);

    // Why the settings file that Initialize found could not be read; empty
    // when it was read or missing, and before Initialize. While it is not
    // empty nothing is ever written over the file (CVRSettingsStore), and
    // a program must not run on the empty settings as if they were its own.
    static std::string UnreadableReason();

    // Setters: false when a name is refused or the file write fails (the
    // change is then undone); inside this thread's transaction true.
    static bool SetStdString(const std::string& name, const std::string& path,
                             const std::string& text, bool unused = true);
    static bool SetWString(const std::string& name, const std::string& path,
                           const std::wstring& text, bool unused = true);
    static bool SetBool(const std::string& name, const std::string& path, bool flag,
                        bool unused = true);
    // For int, unsigned int, bool, signed char and the device enumerations:
    // decimal text ("0"/"1" for bool).
    template <typename T>
    static bool SetInt(const std::string& name, const std::string& path, T number,
                       bool unused = true);
    // Reports the write like the other setters, so a secret that could not
    // be saved is never taken for a stored one.
    static bool SetBinary(const std::string& name, const std::string& path,
                          const std::vector<unsigned char>& bytes, bool unused = true);

    // Sets a value that only informs (a device's last transfer date) in
    // memory; it reaches the file with the next write, with WriteDeferred
    // or with WriteDeferredIfDue (see CVRSettingsStore). False when a name
    // is refused or before Initialize.
    static bool SetStdStringDeferred(const std::string& name, const std::string& path,
                                     const std::string& text);
    static void WriteDeferredIfDue();
    static bool WriteDeferred();

    static std::string GetStdString(const std::string& name, const std::string& path,
                                    const std::string& defaultValue, bool unused = true);
    static std::wstring GetWString(const std::string& name, const std::string& path,
                                   const std::wstring& defaultValue, bool unused = true);
    // `*flag` / `*number` receive the value or the default; the result tells
    // whether the stored value was used.
    static bool GetBool(const std::string& name, const std::string& path, bool defaultValue,
                        bool* flag, bool unused = true);
    static bool GetInt(const std::string& name, const std::string& path, int defaultValue,
                       int* number, bool unused = true);
    // True with the bytes when the value exists; false leaves `*bytes` as is.
    static bool GetBinary(const std::string& name, const std::string& path,
                          std::vector<unsigned char>* bytes, bool unused = true);

    // True when the value or namespace existed. `saved`, when given, is
    // false when the removal could not be written to the file (it is then
    // undone).
    static bool RemoveValue(const std::string& name, const std::string& path, bool unused = true,
                            bool* saved = nullptr);
    static bool RemoveNameSpace(const std::string& path, bool unused = true,
                                bool* saved = nullptr);

    // The bytes that a value `name` holding `text` takes in the file when it
    // sits in the namespace `path` (its line and continuation lines), so
    // callers can bound what they let others store.
    static size_t FileBytesOfValue(const std::string& name, const std::string& path,
                                   std::string_view text);

    static std::vector<std::string> GetSubNameSpaces(const std::string& path, bool unused = true);
    static std::vector<std::string> GetValuesNames(const std::string& path, bool unused = true);

    // A transaction of the calling thread (CVRSettingsStore): its changes
    // are written once, by Commit, and undone when that write fails or by
    // Rollback; other threads' writers wait until it ends.
    static void StartTransaction();
    static bool Commit();
    static void Rollback();

    // Writes the whole tree now; false when the file cannot be written.
    static bool SaveConfiguration();

private:
    // The store made by Initialize, or null before it. Lives until the
    // process ends.
    static CVRSettingsStore* Store();
};

// Opens a transaction of the calling thread for its lifetime: one that is
// not committed by the end of the scope is rolled back, so an early return
// never leaves it open (and every other writer waiting).
class CVRSettingsTransaction {
public:
    CVRSettingsTransaction() { CVRSettings::StartTransaction(); }
    ~CVRSettingsTransaction() { CVRSettings::Rollback(); }
    CVRSettingsTransaction(const CVRSettingsTransaction&) = delete;
    CVRSettingsTransaction& operator=(const CVRSettingsTransaction&) = delete;

    // CVRSettings::Commit; the transaction has ended either way.
    [[nodiscard]] bool Commit() { return CVRSettings::Commit(); }
};

template <typename T>
bool CVRSettings::SetInt(const std::string& name, const std::string& path, T number, bool) {
    CVRSettingsStore* store = Store();
    return store != nullptr && store->SetInt(name, path, number);
}
