#include "app/OldVortanTools.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>

#include "app/OldSettingsFile.h"
#include "app/OldStorageCheck.h"
#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"
#include "foundation/TextHelpers.h"
#include "platform/IPrivilegedRunner.h"
#include "platform/IServiceLookup.h"
#include "store/MainFolderSetting.h"

namespace {

// The copied settings are rewritten by the settings store at once, which
// gives the file its own mode; until then nobody else may read them.
constexpr mode_t kCopiedSettingsMode = 0600;

std::string Describe(const TreeTotals& totals) {
    return std::to_string(totals.entries) + " entries, " + std::to_string(totals.bytes) + " bytes";
}

bool IsFolder(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A real folder (not a link to one) without entries: what a rename may
// replace.
bool IsEmptyFolder(const std::string& path) {
    struct stat status;
    boost::system::error_code error;
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           boost::filesystem::is_empty(path, error) && !error;
}

}  // namespace

OldVortanTools::OldVortanTools(OldVortanSetup setup,
                               std::unique_ptr<platform::IServiceLookup> services,
                               std::unique_ptr<platform::IPrivilegedRunner> runner)
    : m_setup(std::move(setup)),
      m_paths(OldVortanPathsUnder(m_setup.rootPrefix, m_setup.homeFolder)),
      m_services(std::move(services)),
      m_runner(std::move(runner)),
      m_staging(m_setup.applicationFolder, m_setup.log) {}

OldVortanTools::~OldVortanTools() = default;

std::string OldVortanTools::NewStorageFolder() const {
    return m_setup.applicationFolder + strDefaultMainFolderName;
}

std::optional<std::string> OldVortanTools::ParseConfigFile() {
    m_oldSettings.reset();
    OldSettingsContents contents = ReadOldSettingsFile(m_paths.settingsFile);
    switch (contents.status) {
        case OldSettingsContents::Status::eMissing:
            return m_paths.defaultStorage;
        case OldSettingsContents::Status::eUnreadable:
            m_setup.log("Receiving storage path from config.cfg old daemon version was failed. " +
                        m_paths.settingsFile + ": " + contents.error);
            return std::nullopt;
        case OldSettingsContents::Status::eRead:
            break;
    }
    const OldStorageFolder found = StorageFolderFromSettings(contents.bytes, m_paths.defaultStorage);
    if (!found.folder) {
        m_setup.log((found.unreadable ? "Receiving storage path from config.cfg old daemon "
                                        "version was failed. "
                                      : "config.cfg file corrupted. ") +
                    m_paths.settingsFile + ": " + found.problem);
        return std::nullopt;
    }
    if (found.damaged) {
        m_setup.log("config.cfg of the old daemon version is damaged (" + found.problem +
                    "); its storage path " + *found.folder + " was read from its MainFolder line");
    }
    m_oldSettings = std::move(contents.bytes);
    return found.folder;
}

bool OldVortanTools::Migrate() {
    const std::optional<std::string> old = ParseConfigFile();
    if (!old) {
        return false;
    }
    int error = 0;
    if (!PathExists(*old, &error)) {
        if (error != 0) {
            m_setup.log("Old storage folder " + *old + " can't be examined. " + ::strerror(error));
            return false;
        }
        m_setup.log("No old storage folder at " + *old + "; nothing to migrate");
        // A killed earlier run may have left its half-built folder; one
        // that cannot go is in nobody's way now (logged).
        (void)m_staging.RemoveStale();
        return true;
    }
    const std::string oldStorage = ResolvedPath(*old);
    if (oldStorage.empty() || !IsFolder(oldStorage)) {
        m_setup.log("Old storage path " + *old + " is not a folder. " +
                    "Change storage path in old daemon version.");
        return false;
    }
    if (RefuseOldStorage(oldStorage) || !m_staging.RemoveStale()) {
        return false;
    }
    const std::optional<unsigned long long> freeBytes = FreeSpaceFor(m_setup.applicationFolder, m_setup.log);
    if (!freeBytes) {
        return false;
    }
    TreeTotals totals;
    if (!CalculateSize(oldStorage, &totals)) {
        m_setup.log("Receiving size of storage folder '" + oldStorage + "' was failed.");
        return false;
    }
    if (*freeBytes <= totals.bytes) {
        m_setup.log("You haven't enough free space for migrate storage. " + std::to_string(*freeBytes) +
                    " bytes free, " + std::to_string(totals.bytes) + " needed");
        return false;
    }
    if (!ApplicationFolderIsFree() || !m_staging.Make()) {
        return false;
    }
    // Nothing takes the application folder's place before it is complete
    // and on the disk: a power cut must not leave a folder that looks done.
    if (!MigrateStorage(oldStorage, totals) || !FlushFileSystemOf(StagingFolder(), m_setup.log) ||
        !m_staging.PutInPlace()) {
        m_staging.Remove();
        return false;
    }
    // The old files go only once the rename is on the disk too.
    if (!FlushFileSystemOf(m_setup.applicationFolder, m_setup.log)) {
        m_setup.log("Old storage folder " + oldStorage + " is kept");
        return true;
    }
    if (!RemoveTree(oldStorage, m_setup.log)) {
        m_setup.log("Old storage folder " + oldStorage + " wasn't removed completely");
    }
    return true;
}

bool OldVortanTools::ApplicationFolderIsFree() {
    const std::string& folder = m_setup.applicationFolder;
    if (!PathExists(folder)) {
        return true;
    }
    const std::string settings = folder + "config.cfg";
    if (PathExists(NewStorageFolder())) {
        m_setup.log("Folder " + NewStorageFolder() + " already exist.");
    } else if (m_oldSettings && PathExists(settings)) {
        m_setup.log("New " + settings + " already exist.");
    } else if (!IsEmptyFolder(folder)) {
        m_setup.log("Folder " + folder + " already exist.");
    } else {
        return true;
    }
    return false;
}

bool OldVortanTools::RefuseOldStorage(const std::string& oldStorage) {
    const std::string newFolder = ResolvedPath(m_setup.applicationFolder);
    if (newFolder.empty()) {
        m_setup.log("Application folder " + m_setup.applicationFolder + " can't be resolved");
        return true;
    }
    // The folder the copy is built in is removed when a move fails or was
    // left over: the old storage must not lie inside it either.
    const std::string building = ResolvedPath(StagingFolder());
    OldStorageProblem problem =
        CheckOldStorage(oldStorage, newFolder, AccountHomeFolders(m_setup.homeFolder));
    if (problem == OldStorageProblem::eNone && !building.empty() &&
        IsSameOrInside(oldStorage, building)) {
        problem = OldStorageProblem::eInsideNewFolder;
    }
    switch (problem) {
        case OldStorageProblem::eNone:
            return false;
        case OldStorageProblem::eHoldsNewFolder:
        case OldStorageProblem::eInsideNewFolder:
            m_setup.log("Old storage path contain new storage path. Change storage path in old "
                        "daemon version. " + oldStorage + " and " + newFolder);
            return true;
        case OldStorageProblem::eSystemRoot:
        case OldStorageProblem::eHoldsHomeFolder:
            m_setup.log("Old storage path " + oldStorage + " is the root or holds a home folder; "
                        "it is neither copied nor removed. Change storage path in old daemon "
                        "version.");
            return true;
    }
    return true;
}

bool OldVortanTools::MigrateStorage(const std::string& oldStorage, const TreeTotals& oldTotals) {
    if (!CopyStorage(oldStorage) || !CopyConfigFile()) {
        return false;
    }
    // Nothing else runs during the migration, but the old service may: the
    // old storage is deleted only when the copy and the old tree both still
    // hold exactly what was measured before copying.
    TreeTotals copied;
    TreeTotals oldAfter;
    if (!MeasureTree(StagingFolder() + strDefaultMainFolderName, &copied, m_setup.log) ||
        !MeasureTree(oldStorage, &oldAfter, m_setup.log)) {
        return false;
    }
    if (copied != oldTotals || oldAfter != oldTotals) {
        m_setup.log("Copied storage doesn't match " + oldStorage + ": " + Describe(oldTotals) +
                    " before, " + Describe(oldAfter) + " now, " + Describe(copied) + " copied");
        return false;
    }
    return true;
}

bool OldVortanTools::CalculateSize(const std::string& folder, TreeTotals* totals) {
    return MeasureTree(folder, totals, m_setup.log);
}

bool OldVortanTools::CopyStorage(const std::string& oldStorage) {
    const std::string storage = StagingFolder() + strDefaultMainFolderName;
    if (PathExists(storage)) {
        m_setup.log("Folder " + storage + " already exist.");
        return false;
    }
    if (::mkdir(storage.c_str(), kMigratedFolderMode) != 0 ||
        ::chmod(storage.c_str(), kMigratedFolderMode) != 0) {
        m_setup.log("Folder " + storage + " wasn't created." + ::strerror(errno));
        return false;
    }
    return CopyFromFolder(oldStorage, storage);
}

bool OldVortanTools::CopyFromFolder(const std::string& from, const std::string& to) {
    return CopyTree(from, to, m_setup.log);
}

bool OldVortanTools::CopyConfigFile() {
    if (!m_oldSettings) {
        return true;
    }
    const std::string settings = m_setup.applicationFolder + "config.cfg";
    const std::string built = StagingFolder() + "config.cfg";
    std::string failure;
    // The new storage folder is written in here rather than left to the
    // launch, so that a failed removal of the old version cannot leave the
    // next launch on the old storage folder, which is deleted once the copy
    // is in place.
    bool complete = true;
    const std::string copied =
        WithMainFolderSetting(*m_oldSettings, utf8_to_utf16(NewStorageFolder() + "/"), &complete);
    if (!complete) {
        // The lines from the refused one on are not in the copy; the file as
        // it was stays beside it, under the name the settings store uses.
        if (!WriteFileAtomically(built + ".damaged", *m_oldSettings, kCopiedSettingsMode,
                                 &failure)) {
            m_setup.log("Config " + m_paths.settingsFile + " wasn't copied to " + settings +
                        ".damaged." + failure);
            return false;
        }
        m_setup.log("Config " + m_paths.settingsFile + " is damaged; the lines the settings "
                    "reader accepted are copied to " + settings + ", the whole file to " +
                    settings + ".damaged");
    }
    if (!WriteFileAtomically(built, copied, kCopiedSettingsMode, &failure)) {
        m_setup.log("Config " + m_paths.settingsFile + " wasn't copied to " + settings + "." +
                    failure);
        return false;
    }
    return true;
}
