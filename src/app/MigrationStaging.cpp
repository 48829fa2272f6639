#include "app/MigrationStaging.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "app/MigrationFileTree.h"
#include "foundation/UniqueFd.h"

namespace {

// The mark: an empty file of this name in the folder being built.
constexpr char kMarkName[] = ".vortan-migration";

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

CMigrationStaging::CMigrationStaging(const std::string& applicationFolder,
                                     const SystemLogSink& log)
    : m_log(log), m_applicationFolder(WithoutTrailingSlashes(applicationFolder)) {
    const size_t slash = m_applicationFolder.rfind('/');
    const std::string parent = m_applicationFolder.substr(0, slash + 1);
    const std::string name = m_applicationFolder.substr(slash + 1);
    m_folder = parent + "." + name + ".migrating/";
}

bool CMigrationStaging::IsMarked() const {
    struct stat status;
    // Only a real folder (never a link to one) holding a regular mark file.
    return ::lstat(WithoutTrailingSlashes(m_folder).c_str(), &status) == 0 &&
           S_ISDIR(status.st_mode) &&
           ::lstat((m_folder + kMarkName).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool CMigrationStaging::RemoveMarked() {
    const std::string folder = WithoutTrailingSlashes(m_folder);
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (::strcmp(entry->d_name, ".") != 0 && ::strcmp(entry->d_name, "..") != 0 &&
                ::strcmp(entry->d_name, kMarkName) != 0) {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    bool emptied = true;
    for (const std::string& name : names) {
        emptied = RemoveTree(m_folder + name, m_log) && emptied;
    }
    // The mark goes last, so a folder that could not be emptied stays
    // recognisable as ours for the next launch.
    if (!emptied || ::unlink((m_folder + kMarkName).c_str()) != 0 ||
        ::rmdir(folder.c_str()) != 0) {
        m_log(folder + " wasn't removed; remove it before the next launch");
        return false;
    }
    return true;
}

bool CMigrationStaging::RemoveStale() {
    const std::string folder = WithoutTrailingSlashes(m_folder);
    if (!PathExists(folder)) {
        return true;
    }
    if (!IsMarked()) {
        // An empty folder is what a move-over killed between making the
        // folder and marking it (or between removing the mark and the
        // folder) leaves; it holds nothing of anybody's, and rmdir(2)
        // removes nothing else (no link, no folder with anything in it).
        if (::rmdir(folder.c_str()) == 0) {
            m_log("Empty folder " + folder + " is left from a migration that did not finish; it "
                  "is removed and the migration runs again");
            return true;
        }
        m_log("Folder " + folder + " already exist. It was not made by a migration; remove or "
              "rename it.");
        return false;
    }
    m_log("Folder " + folder + " is left from a migration that did not finish; it is removed "
          "and the migration runs again");
    return RemoveMarked();
}

bool CMigrationStaging::Make() {
    const std::string folder = WithoutTrailingSlashes(m_folder);
    const size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 &&
        !MakeFolders(folder.substr(0, slash), kMigratedFolderMode, m_log)) {
        return false;
    }
    if (::mkdir(folder.c_str(), kMigratedFolderMode) != 0 ||
        ::chmod(folder.c_str(), kMigratedFolderMode) != 0) {
        m_log("Folder " + folder + " wasn't created. " + ::strerror(errno));
        return false;
    }
    utils::CUniqueFd mark(::open((m_folder + kMarkName).c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!mark.IsValid()) {
        m_log("Folder " + folder + " wasn't marked. " + ::strerror(errno));
        (void)::rmdir(folder.c_str());
        return false;
    }
    return true;
}

bool CMigrationStaging::PutInPlace() {
    const std::string folder = WithoutTrailingSlashes(m_folder);
    if (::rename(folder.c_str(), m_applicationFolder.c_str()) != 0) {
        m_log("Folder " + folder + " wasn't moved to " + m_applicationFolder + ". " +
              ::strerror(errno));
        return false;
    }
    // The move-over is complete: a mark left behind would only be clutter.
    const std::string mark = m_applicationFolder + "/" + kMarkName;
    if (::unlink(mark.c_str()) != 0) {
        m_log("File " + mark + " wasn't removed. " + ::strerror(errno));
    }
    return true;
}

void CMigrationStaging::Remove() {
    if (IsMarked()) {
        (void)RemoveMarked();
    }
}
