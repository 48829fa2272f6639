#pragma once
// Which of a device's stored files a listing has already reported, and with
// which last-write time, so that a listing can flag new files. One XML file
// per device in the application folder, named after the device's MAC; each
// listing loads it, updates it and writes it back when it changed. The file
// is read and written without a document tree: a registry of a million
// files then costs its entries, not a tree node per element and attribute.

#include <cstddef>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/unordered_map.hpp>

#include "foundation/PathHash.h"
#include "store/CSyncDate.h"

// Made for one listing of one owner and dropped with it.
//
// One thread at a time, and no lock: every listing has its own object; two
// listings of the same owner share only the file, each writing it whole.
class CFileListBrowsed {
public:
    struct CFileBrowsed {
        // The file's last-write time when it was last listed.
        CSyncDate lmd;
        // Listed during this run of the object; only such files are saved.
        bool seen = false;
    };

    using FileEntries = boost::unordered_map<boost::filesystem::path, CFileBrowsed, PathElementsHash>;
    using DeviceEntries = boost::unordered_map<std::string, FileEntries>;

    // Empty registry, no file.
    CFileListBrowsed() = default;

    // Remembers `filePath` and adds every entry of the file with seen false.
    // True when the file does not exist or cannot be opened (nothing added)
    // and when it was read. False when it is not well-formed XML or nests
    // too deep ("FileBrowsed XML is incorrect!" and the reason logged,
    // nothing added, and the registry counts as changed so that a save
    // replaces the file), and when the path is no valid text or names a
    // folder rather than a file (logged; no file is remembered, so Save
    // fails).
    bool Initialize(const std::wstring& filePath);

    // Adds {CSyncDate(dateText), seen} unless the path is already recorded
    // for the MAC, in which case the entry is left unchanged. Always true.
    bool AddOldFile(const std::string& mac, const boost::filesystem::path& path,
                    const std::string& dateText, bool seen);

    // Marks the file seen. True when it was recorded with browsed.lmd; false
    // when it was recorded with another date (which browsed.lmd then
    // replaces) or not recorded at all (then added, seen).
    bool IsAlreadyBrowsed(const std::string& mac, const boost::filesystem::path& path,
                          CFileBrowsed browsed);

    // True when the MAC or the path is not recorded. The date is not
    // compared and nothing changes.
    bool IsNew(const std::string& mac, const boost::filesystem::path& path,
               CFileBrowsed browsed) const;

    // Rewrites the file (atomically, mode 0600) with every device and only
    // its seen files. False (logged) when no file is remembered or it could
    // not be written; the previous file then stays intact.
    bool Save() const;

    // True when Save would write other entries than Initialize read: a file
    // was added or its date changed, an entry read is not seen (yet), or the
    // file read was malformed. A listing that changed nothing leaves the
    // file as it is.
    bool IsChanged() const { return m_changed || m_unseen != 0; }

    // The registry file name for a MAC: the MAC as wide text with every ":"
    // replaced by "-" and ".dat" appended (AA:BB:CC:DD:EE:FF gives
    // AA-BB-CC-DD-EE-FF.dat). The name is built from device input, so a MAC
    // that fs_ops::IsSafeName refuses (empty, "." or "..", holding "/"
    // or a NUL, not valid UTF-8, too long) gives an empty text (logged):
    // joined to the application folder that names a folder, which
    // Initialize refuses.
    static std::wstring ComposePathByMAC(const std::string& mac);

    // The entries, for inspection.
    const DeviceEntries& GetEntries() const { return m_mapBrowsed; }

private:
    DeviceEntries m_mapBrowsed;
    boost::filesystem::path m_filePath;
    // Entries added seen or given another date since Initialize, or a
    // malformed file read.
    bool m_changed = false;
    // Entries recorded not seen.
    size_t m_unseen = 0;
};
