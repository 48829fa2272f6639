#pragma once
// The storage folder setting in a settings file that is not the process's
// own: the previous version's, read before the server starts, and the copy
// of it that becomes this installation's file. Kept in the store so that
// the key's name stays with the other settings keys.

#include <string>

class CVRSettingsNameSpace;
class CVRSettingsValue;

// The value that holds the storage folder in a tree read from a settings
// file: the first value of that name in file order (a namespace's children
// come before its own values). Null when there is none. The value lives as
// long as `root`.
const CVRSettingsValue* FindMainFolderValue(const CVRSettingsNameSpace& root);

// Loads `settingsFile`, sets the storage folder setting to `folder` (a wide
// value) and writes the file back. False when the file holds a line the
// reader refuses or cannot be written (both logged by the settings store).
// REQUIRES: no settings store of this process uses `settingsFile` yet.
[[nodiscard]] bool WriteMainFolderSetting(const std::string& settingsFile,
                                          const std::wstring& folder);
