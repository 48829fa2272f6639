#pragma once
// The previous version of the system: a system service with its settings in
// "/etc/vortansync", its program in "/opt/vortansync" and its storage, by
// default, in "/media/VORTANSyncStorage". At the first launch its storage
// and settings move into the new application folder; while its service is
// registered, the old installation is removed with administrator rights.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/IPreviousVersion.h"
#include "app/MigrationFileTree.h"
#include "app/MigrationStaging.h"
#include "app/OldVortanPaths.h"
#include "app/SystemLogSink.h"

namespace platform {
class IPrivilegedRunner;
class IServiceLookup;
}  // namespace platform

// Where the old and new installations are, and where the lines go.
struct OldVortanSetup {
    std::string rootPrefix;         // under which the old fixed paths are; empty on a machine
    std::string homeFolder;         // the running user's home (desktop link, safety check)
    std::string applicationFolder;  // the new application folder, ending with '/'
    SystemLogSink log;
};

// Owns its service look-up and privileged runner. Holds the old settings'
// bytes between reading and copying them, so the copy is the file that was
// checked. One thread at a time (IPreviousVersion).
class OldVortanTools final : public IPreviousVersion {
public:
    OldVortanTools(OldVortanSetup setup, std::unique_ptr<platform::IServiceLookup> services,
                   std::unique_ptr<platform::IPrivilegedRunner> runner);
    OldVortanTools(const OldVortanTools&) = delete;
    OldVortanTools& operator=(const OldVortanTools&) = delete;
    ~OldVortanTools() override;

    // Builds the new application folder beside its place (see
    // CMigrationStaging): copies the old storage into its storage folder and
    // the old settings into it, with the new storage folder written into
    // them, checks that the copy holds as many entries and bytes as the old
    // storage, flushes it to the disk and only then renames it into place;
    // the old storage is deleted after that. What a killed earlier call left
    // beside the application folder is removed first. True also when the
    // old storage does not exist (nothing is copied then). False, logged,
    // leaves the old installation as it was and makes no application
    // folder; an existing one (which the launch never migrates into) must
    // be empty, else nothing is copied.
    bool Migrate() override;

    // True while the service manager has the old service loaded.
    bool IsInstalled() override;

    // Stops and disables the old service, removes its unit file, program
    // folder, settings folder and application entry (one privileged removal
    // for all of them), then the desktop link with the user's own rights.
    // True when the service is stopped and its unit file, the program folder
    // and the settings folder are gone; the entry and the link are only
    // logged.
    bool Clean() override;

    // The storage folder that the old settings name; nothing (logged) when
    // the file cannot be read or no folder can be trusted from it.
    std::optional<std::string> ParseConfigFile();

    // Adds what lies below `folder` to `*totals`; false, logged, on failure.
    bool CalculateSize(const std::string& folder, TreeTotals* totals);

    // Makes the storage folder in the folder being built (which must exist)
    // and copies `oldStorage` into it.
    bool CopyStorage(const std::string& oldStorage);

    // Writes the settings read by ParseConfigFile into the folder being
    // built, with the new storage folder in them. Settings the reader
    // refused keep the lines before the refused one, and the file as it was
    // goes beside them as "config.cfg.damaged". True, writing nothing, when
    // there was no old settings file.
    bool CopyConfigFile();

    // Copies the tree below `from` into the existing folder `to`.
    bool CopyFromFolder(const std::string& from, const std::string& to);

    // The old fixed paths this object works on.
    const OldVortanPaths& Paths() const { return m_paths; }
    // The new storage folder: the application folder + "VORTANSyncStorage".
    std::string NewStorageFolder() const;
    // Where the new application folder is built before it takes its place.
    const std::string& StagingFolder() const { return m_staging.Folder(); }

private:
    // What the one privileged removal left of each old path.
    struct RemovalOutcome {
        bool serviceStopped = false;
        bool applicationGone = false;
        bool unitFileGone = false;
        bool programGone = false;
        bool settingsGone = false;
    };

    bool MigrateStorage(const std::string& oldStorage, const TreeTotals& oldTotals);
    bool RefuseOldStorage(const std::string& oldStorage);
    // True when the built folder can take the application folder's place:
    // nothing stands there, or an empty folder; logged otherwise.
    bool ApplicationFolderIsFree();

    // Clean's parts: the answers of the three parts combine into Clean's.
    bool StopService();
    // Removes those of `paths` that exist in one privileged run. Each must
    // be one of the old fixed paths; one that is a symbolic link is refused.
    void RemovePrivileged(const std::vector<std::string>& paths);
    bool RemoveIcon(const RemovalOutcome& outcome);
    bool RemoveVORTAN(const RemovalOutcome& outcome);
    bool ClearFromPreferences(const RemovalOutcome& outcome);
    bool IsRemovableConstant(const std::string& path) const;

    // Set at construction.
    const OldVortanSetup m_setup;
    const OldVortanPaths m_paths;
    const std::unique_ptr<platform::IServiceLookup> m_services;
    const std::unique_ptr<platform::IPrivilegedRunner> m_runner;

    CMigrationStaging m_staging;

    // Set by ParseConfigFile: the old settings' bytes when there is a file.
    std::optional<std::string> m_oldSettings;
};

// The previous version on this machine: the real paths, systemd, pkexec,
// the application folder of this process and the user's home folder.
std::unique_ptr<IPreviousVersion> MakeOldVortanTools(SystemLogSink log);
