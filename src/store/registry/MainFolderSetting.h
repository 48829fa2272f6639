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

// `settings` (the bytes of a whole settings file) with the storage folder
// setting set to `folder` (a wide value), in the form the settings store
// writes. A file the reader refuses at some line keeps the lines before
// it, as the settings store itself would; `*complete` (when given) tells
// whether every line was read.
std::string WithMainFolderSetting(const std::string& settings, const std::wstring& folder,
                                  bool* complete = nullptr);
