#pragma once
// Where a move-over from the previous version builds the new application
// folder: a hidden sibling of it, renamed into its place only once the
// storage and the settings are complete in it. A move-over that is killed
// part-way (SIGKILL, a power cut) therefore leaves no application folder,
// and the next launch runs it again from the start, while the previous
// version's files are still all there. A file inside marks the sibling as
// made by a move-over, so that only such a folder is ever removed.

#include <string>

#include "app/SystemLogSink.h"

// One thread at a time (the migration worker). The log sink must outlive it.
class CMigrationStaging {
public:
    // `applicationFolder` is absolute and ends with '/'.
    CMigrationStaging(const std::string& applicationFolder, const SystemLogSink& log);

    // The folder being built, ending with '/': ".<name>.migrating" beside
    // the application folder "<name>".
    const std::string& Folder() const { return m_folder; }

    // Removes what a killed earlier move-over left here. True when nothing
    // stands at Folder() afterwards; false, logged, when something does: a
    // folder without the mark (someone else's, left alone) or one that could
    // not be removed whole.
    [[nodiscard]] bool RemoveStale();

    // Makes Folder() (with the application folder's missing parents) and
    // marks it. False, logged, when it exists already or cannot be made.
    [[nodiscard]] bool Make();

    // Renames Folder() to the application folder, which must be missing or
    // an empty folder (rename(2) then replaces it in one step), and drops
    // the mark. False, logged, when the rename fails; Folder() is then as
    // it was.
    [[nodiscard]] bool PutInPlace();

    // Removes Folder() and everything in it, when it is marked; failures
    // are logged.
    void Remove();

private:
    bool IsMarked() const;
    // Empties the marked folder, the mark last, and removes it; logged.
    bool RemoveMarked();

    // Set at construction.
    const SystemLogSink& m_log;
    std::string m_applicationFolder;  // without the trailing '/'
    std::string m_folder;
};
