#pragma once
// The fixed folders and files of the installation. The application folder
// holds the settings, the hash cache, the registries, the log, the "Pending"
// folder and, by default, the storage folder. It is "/var/lib/VORTAN Sync/"
// unless the environment variable VORTAN_SYNC_HOME names another (a relative
// one is taken from the working folder); either way it is absolute and ends
// with '/'. It is read once, on first use, and never changes after.

#include <string>

// The application folder, always ending with '/'.
const std::string& ApplicationFolder();

// What another process needs in its environment to use this application
// folder: "VORTAN_SYNC_HOME=" and the folder. Empty when the folder is the
// default one, which needs nothing.
std::string ApplicationFolderAssignment();

// The application folder followed directly by `name` (no separator added).
std::string GenerateLocalFileFullName(const std::string& name);

// The default storage folder: the application folder, "VORTANSyncStorage"
// and a trailing '/'.
std::wstring GetDefaultMainFolderPathW();

// The application folder as a wide NUL-terminated text that lives as long as
// the process. Callers copy it; never free it.
const wchar_t* GetAllUsersApplicationPath();

// The running executable's path, or empty when it cannot be read.
std::string GetExecutablePath();

// A copy with every '\' replaced by '/'.
std::string NormalizePath(const std::string& path);

// A path beside the folder that holds the executable: for
// ".../bin/vortan-sync" and "www" it is ".../www".
std::string GenerateWebFullName(const std::string& relative);

// GenerateWebFullName("www/fr.dat").
std::string GetFirstRunMarkerPath();

extern const std::string strDefaultMainFolderName;  // "VORTANSyncStorage"
