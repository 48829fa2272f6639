#pragma once
// What the launch sequence asks of the previous version of the system: is
// it still installed, move its storage and settings into the application
// folder, and remove it. The launch sequence decides when each runs; the
// implementation decides how.

// Implementations are used by one thread at a time: Migrate on the
// migration worker while the main thread only turns its loop, the others
// on the main thread before the server starts.
class IPreviousVersion {
public:
    virtual ~IPreviousVersion() = default;

    // Moves the previous version's storage and settings into the new
    // application folder. True on success and when there is nothing to
    // move; false leaves no application folder behind, so the next launch
    // tries again.
    virtual bool Migrate() = 0;

    // True while the previous version's service is still registered.
    virtual bool IsInstalled() = 0;

    // Removes the previous installation; true when its service, program
    // folder and settings folder are gone.
    virtual bool Clean() = 0;
};
