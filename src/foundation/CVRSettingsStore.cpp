/*
 * Holds the settings tree in memory behind m_mutex, loads it once from the file and rewrites the
 * whole file after each change. A setter or remover holds m_writeMutex and records a Change under
 * m_mutex. Finish then takes a text snapshot under m_mutex, writes it with m_mutex released so
 * readers are not held up by the disk, and undoes the Change if the write fails. Deferred sets
 * change only memory and wait for a later save. A transaction holds m_writeMutex throughout,
 * queues its Changes, and then writes or undoes them together.
 */
#include "foundation/CVRSettingsStore.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "foundation/AtomicFile.h"
#include "foundation/CVRLog.h"
#include "foundation/CVRSettingsFileReader.h"
#include "foundation/FdIo.h"
#include "foundation/SettingsNameRules.h"
#include "foundation/UniqueFd.h"

namespace {

// Only this server's user: the file holds the devices' MACs (which is all a
// paired device is known by), their saves and the encrypted secrets.
constexpr mode_t kSettingsFileMode = 0600;

// The root's name, which the written text carries in its outermost tags.
const char kRootName[] = "Root";

// The store whose transaction the calling thread holds open, if any.
thread_local const CVRSettingsStore* t_transactionStore = nullptr;

// `text` fit for one log line: bytes outside printable ASCII as \xNN.
std::string Printable(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so a literal "\x" in a name cannot be confused with an
        // escaped byte; a line feed, for example, becomes "\x0a".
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
        // Only ENOENT counts as no file; any other open failure, such as a lack of permission, is
        // a failure that blocks saving.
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
        // A file of exactly 65536 bytes takes one more read, which gets 0 bytes and ends the loop
        // there.
        if (static_cast<size_t>(got) < sizeof(buffer)) {
            return ReadResult::eRead;  // a short buffer means the end of the file
        }
    }
}

}  // namespace

// One change of the tree and what undoes it.
struct CVRSettingsStore::Change {
    enum class EKind { eValueSet, eValueRemoved, eNameSpaceRemoved };
    EKind kind = EKind::eValueSet;
    // The namespace of the value, or the parent of the removed namespace.
    CVRSettingsNameSpace* nameSpace = nullptr;
    // A value set: its name, whether it existed and with what bytes and
    // generation, the generation this change gave it, and the namespaces
    // its path made (outermost first).
    std::string name;
    bool existed = false;
    std::string oldBytes;
    unsigned long long oldGeneration = 0;
    unsigned long long generation = 0;
    std::vector<CVRSettingsNameSpace*> created;
    // A removal: what was taken out, and its place.
    std::unique_ptr<CVRSettingsValue> removedValue;
    std::unique_ptr<CVRSettingsNameSpace> removedNameSpace;
    size_t index = 0;
};

// m_lastWrite starts at construction, so the first deferred write is due one interval after the
// store is made.
CVRSettingsStore::CVRSettingsStore(std::string filePath,
                                   std::chrono::milliseconds deferredWriteInterval)
    : m_filePath(std::move(filePath)),
      m_deferredWriteInterval(deferredWriteInterval),
      m_root(nullptr, kRootName),
      m_lastWrite(std::chrono::steady_clock::now()) {}

CVRSettingsStore::~CVRSettingsStore() = default;

bool CVRSettingsStore::LoadConfiguration() {
    // The whole load runs under m_mutex, so no reader sees a partly filled tree.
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

    // The reader fills m_root directly, so the lines before a refused one stay in the tree.
    CVRSettingsFileReader reader(&m_root);
    size_t failedLine = 0;
    const int code = reader.ReadAll(contents, &failedLine);
    if (code == settings_file::kLineAccepted) {
        return true;
    }
    // The lines from the refused one on are not in the tree, so the next
    // save would drop them; keep the file as it was for whoever repairs it.
    const std::string keptPath = m_filePath + ".damaged";
    // Written with the same owner-only mode, because the copy holds the same secrets.
    const bool kept = WriteFileAtomically(keptPath, contents, kSettingsFileMode);
    CVRLog::LogData("CVRSettings: line " + std::to_string(failedLine) + " of \"" + m_filePath +
                    "\" refused (code " + std::to_string(code) +
                    "); the lines from it on are not loaded; " +
                    (kept ? "the file as it was is kept in \"" + keptPath + "\""
                          : std::string("it could not be kept aside")));
    // Unlike a read failure, this leaves m_unreadableReason empty, so saves are still allowed and
    // work on the part that was loaded.
    return false;
}

std::string CVRSettingsStore::UnreadableReason() const {
    utils::CAutoLock lock(m_mutex);
    return m_unreadableReason;
}

bool CVRSettingsStore::InOwnTransaction() const {
    // t_transactionStore is per thread, so this is true only on the thread that started a
    // transaction on this very store.
    return t_transactionStore == this;
}

// Caller holds m_mutex. A non-empty m_unreadableReason makes every snapshot fail, and with it
// every save.
bool CVRSettingsStore::TakeSnapshot(std::string* text, unsigned long long* generation) {
    if (!m_unreadableReason.empty()) {
        return false;
    }
    // Room for the last size and some growth, so the text is not copied
    // over and over while it is made.
    text->reserve(m_lastTextBytes + m_lastTextBytes / 8 + 4096);
    m_root.AppendText(*text);
    m_lastTextBytes = text->size();
    *generation = m_generation;
    // The deferred-write interval is counted from here, so any save postpones the next deferred
    // write.
    m_lastWrite = std::chrono::steady_clock::now();
    return true;
}

bool CVRSettingsStore::WriteSnapshot(const std::string& text, unsigned long long generation) {
    // Written with m_mutex released, so readers and deferred setters go on while the disk is busy;
    // every caller holds m_writeMutex, so snapshots are written in the order they were taken.
    const bool written = WriteFileAtomically(m_filePath, text, kSettingsFileMode);
    utils::CAutoLock lock(m_mutex);
    if (written) {
        // Deferred names are forgotten only if the newest deferred set is in this text: with the
        // last one at generation 7, a snapshot of generation 9 clears them and one of generation 6
        // does not.
        if (m_deferredGeneration <= generation) {
            m_unsavedDeferred.clear();
        }
    } else if (!m_unsavedDeferred.empty()) {
        std::string names;
        for (const std::string& name : m_unsavedDeferred) {
            names += (names.empty() ? "" : ", ") + Printable(name);
        }
        CVRLog::LogData("CVRSettings: " + names + " not saved to \"" + m_filePath +
                        "\" (kept in memory; the next write that succeeds carries it)");
    }
    return written;
}

bool CVRSettingsStore::SaveConfiguration() {
    // m_writeMutex is taken before m_mutex, as in the other writers.
    utils::CAutoLock writer(m_writeMutex);
    std::string text;
    unsigned long long generation = 0;
    {
        utils::CAutoLock lock(m_mutex);
        if (!TakeSnapshot(&text, &generation)) {
            return false;
        }
    }
    return WriteSnapshot(text, generation);
}

// Called with m_writeMutex held and m_mutex free. Inside the caller's own transaction the change
// is only queued and reported as done; otherwise the file is rewritten now.
bool CVRSettingsStore::Finish(Change change) {
    std::string text;
    unsigned long long generation = 0;
    {
        utils::CAutoLock lock(m_mutex);
        if (InOwnTransaction()) {
            m_transactionChanges.push_back(std::move(change));
            return true;
        }
        if (!TakeSnapshot(&text, &generation)) {
            // No file may be written, so the change is taken back at once and the setter reports
            // failure; while the file is unreadable, every set and removal ends here.
            Undo(change);
            return false;
        }
    }
    if (WriteSnapshot(text, generation)) {
        return true;
    }
    // m_mutex is taken again for the undo, because it was released for the write.
    utils::CAutoLock lock(m_mutex);
    Undo(change);
    return false;
}

// Caller holds m_mutex. Each kind checks that nothing newer took the spot before restoring,
// because deferred sets take only m_mutex and may land between a snapshot and this undo.
void CVRSettingsStore::Undo(Change& change) {
    switch (change.kind) {
        case Change::EKind::eValueSet: {
            CVRSettingsValue* value = change.nameSpace->FindValueByName(change.name);
            // A different generation means a later set changed the value after this change; that
            // newer content is left alone.
            if (value != nullptr && value->Generation() == change.generation) {
                if (change.existed) {
                    value->SetStdString(change.oldBytes);
                    value->SetGeneration(change.oldGeneration);
                } else {
                    (void)change.nameSpace->RemoveValue(change.name);
                }
            }
            // Innermost first; one that something else has filled since
            // stays, and so do the namespaces around it.
            for (auto it = change.created.rbegin(); it != change.created.rend(); ++it) {
                if (!(*it)->IsEmpty()) {
                    break;
                }
                (void)(*it)->Parent()->RemoveNameSpace(*it);
            }
            break;
        }
        case Change::EKind::eValueRemoved:
            // If a value of that name was added meanwhile, the removed one is not put back, which
            // keeps names unique within the namespace.
            if (change.nameSpace->FindValueByName(change.removedValue->Name()) == nullptr) {
                change.nameSpace->PutValue(std::move(change.removedValue), change.index);
            }
            break;
        case Change::EKind::eNameSpaceRemoved:
            if (change.nameSpace->FindChildNameSpace(change.removedNameSpace->Name()) == nullptr) {
                change.nameSpace->PutNameSpace(std::move(change.removedNameSpace), change.index);
            }
            break;
    }
}

// Fill writes the new content into the value. The name and path checks come before any lock, so a
// refused name never touches the tree.
template <typename Fill>
bool CVRSettingsStore::Set(const std::string& name, const std::string& path, Fill fill) {
    if (!IsStorableValueName(name) || !IsStorableNameSpacePath(path)) {
        CVRLog::LogData("CVRSettings: refused to set value \"" + Printable(name) +
                        "\" in namespace \"" + Printable(path) +
                        "\": the settings file cannot hold that name (namespaces take ASCII "
                        "letters and digits, values also '_')");
        return false;
    }
    utils::CAutoLock writer(m_writeMutex);
    Change change;
    {
        utils::CAutoLock lock(m_mutex);
        // Namespaces missing from the path are made now and listed in change.created, so a failed
        // save can take them back.
        change.nameSpace = m_root.FindNameSpaceAndCreate(path, &change.created);
        change.name = name;
        CVRSettingsValue* value = change.nameSpace->FindValueByName(name);
        change.existed = value != nullptr;
        if (value == nullptr) {
            value = change.nameSpace->AddChildValue(name);
        } else {
            change.oldBytes = value->ToStdString();
            change.oldGeneration = value->Generation();
        }
        fill(*value);
        // The value is stamped with a new generation number, which Undo compares against.
        change.generation = ++m_generation;
        value->SetGeneration(change.generation);
    }
    return Finish(std::move(change));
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
    // Stored as the integer 1 or 0; GetBool reads any non-zero integer as true.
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

// Changes only memory: it takes no m_writeMutex, records no Change and writes no file, so it can
// run while another thread writes. The entry is kept as "path/name" in m_unsavedDeferred until a
// write that contains it succeeds.
bool CVRSettingsStore::SetStdStringDeferred(const std::string& name, const std::string& path,
                                            const std::string& text) {
    if (!IsStorableValueName(name) || !IsStorableNameSpacePath(path)) {
        return false;
    }
    utils::CAutoLock lock(m_mutex);
    // FindOrAddValue keeps an existing value where it is, so a repeated deferred set does not
    // reorder the file.
    CVRSettingsValue* value = m_root.FindNameSpaceAndCreate(path)->FindOrAddValue(name);
    value->SetStdString(text);
    value->SetGeneration(++m_generation);
    m_deferredGeneration = m_generation;
    m_unsavedDeferred.insert(path + "/" + name);
    return true;
}

// Returns at once unless deferred sets are waiting, no other thread has claimed the write, and the
// interval has passed; with a 5-second interval, a deferred set made 2 seconds after a save waits
// 3 more seconds.
void CVRSettingsStore::WriteDeferredIfDue() {
    {
        utils::CAutoLock lock(m_mutex);
        if (m_unsavedDeferred.empty() || m_deferredWriteClaimed ||
            std::chrono::steady_clock::now() - m_lastWrite < m_deferredWriteInterval) {
            return;
        }
        // One thread writes; the others go on with their work.
        m_deferredWriteClaimed = true;
    }
    (void)SaveConfiguration();
    utils::CAutoLock lock(m_mutex);
    // Cleared whatever the write did, so that a later call can try again.
    m_deferredWriteClaimed = false;
}

// Writes at once, whatever the interval, but only when deferred sets are waiting; with none, it
// reports success without touching the file.
bool CVRSettingsStore::WriteDeferred() {
    {
        utils::CAutoLock lock(m_mutex);
        if (m_unsavedDeferred.empty()) {
            return true;
        }
    }
    return SaveConfiguration();
}

// Caller holds m_mutex. Null when either the namespace or the value is missing.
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

// The 0 passed to GetInt is never seen: on failure `*flag` is set to defaultValue instead.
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
    // A value that exists but does not parse as an int also gives the default and false.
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

// A null name removes the whole namespace at path. `*saved` starts true, so the early false
// returns, which remove nothing, report nothing as unsaved.
bool CVRSettingsStore::Remove(const std::string* name, const std::string& path, bool* saved) {
    if (saved != nullptr) {
        *saved = true;
    }
    utils::CAutoLock writer(m_writeMutex);
    Change change;
    {
        utils::CAutoLock lock(m_mutex);
        CVRSettingsNameSpace* nameSpace = m_root.FindNameSpace(path);
        if (nameSpace == nullptr) {
            return false;
        }
        if (name != nullptr) {
            change.kind = Change::EKind::eValueRemoved;
            change.nameSpace = nameSpace;
            change.removedValue = nameSpace->TakeValue(*name, &change.index);
            if (change.removedValue == nullptr) {
                return false;
            }
        } else {
            // FindNameSpace always steps into at least one child, so the namespace found is never
            // the root and its Parent() is not null.
            change.kind = Change::EKind::eNameSpaceRemoved;
            change.nameSpace = nameSpace->Parent();
            change.removedNameSpace = change.nameSpace->TakeNameSpace(nameSpace, &change.index);
        }
        // The generation moves on even though nothing is stamped with it, so later snapshots count
        // as newer than any taken before this removal.
        ++m_generation;
    }
    // The return value says something was found and taken out; `*saved` says whether the file got
    // the change, and when it is false the removal has been undone.
    const bool written = Finish(std::move(change));
    if (saved != nullptr) {
        *saved = written;
    }
    return true;
}

bool CVRSettingsStore::RemoveValue(const std::string& name, const std::string& path,
                                   bool* saved) {
    return Remove(&name, path, saved);
}

bool CVRSettingsStore::RemoveNameSpace(const std::string& path, bool* saved) {
    return Remove(nullptr, path, saved);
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

// A second start on the same thread does nothing, so nested starts share one transaction, and the
// first Commit or Rollback ends it.
void CVRSettingsStore::StartTransaction() {
    if (InOwnTransaction()) {
        return;
    }
    // Held on this frame until the transaction holds it too, so that the
    // holder is only ever touched by the thread that owns the lock.
    utils::CAutoLock writer(m_writeMutex);
    // Locks m_writeMutex a second time on this thread; the optional keeps that hold after this
    // frame's lock is released, for the whole transaction.
    m_transactionLock.emplace(m_writeMutex);
    t_transactionStore = this;
}

// Without an open transaction on this thread, Commit is a plain save.
bool CVRSettingsStore::Commit() {
    if (!InOwnTransaction()) {
        return SaveConfiguration();
    }
    std::vector<Change> changes;
    // The queued changes are moved out before the write, so the member is empty whatever happens
    // next.
    changes.swap(m_transactionChanges);
    std::string text;
    unsigned long long generation = 0;
    bool written = false;
    {
        utils::CAutoLock lock(m_mutex);
        written = TakeSnapshot(&text, &generation);
    }
    if (written) {
        written = WriteSnapshot(text, generation);
    }
    if (!written) {
        utils::CAutoLock lock(m_mutex);
        // Newest first, so each Undo sees the tree as its own change left it: a value set twice is
        // first restored to the first set's bytes and generation, then to the original.
        for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
            Undo(*it);
        }
    }
    t_transactionStore = nullptr;
    m_transactionLock.reset();
    return written;
}

void CVRSettingsStore::Rollback() {
    if (!InOwnTransaction()) {
        return;
    }
    {
        utils::CAutoLock lock(m_mutex);
        // Undo happens only in memory; the file never got these changes, because Finish queued
        // them without writing.
        for (auto it = m_transactionChanges.rbegin(); it != m_transactionChanges.rend(); ++it) {
            Undo(*it);
        }
    }
    m_transactionChanges.clear();
    t_transactionStore = nullptr;
    m_transactionLock.reset();
}
