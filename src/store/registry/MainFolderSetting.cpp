/*
 * Reads a settings file's text into a tree of its own, apart from the process's settings, to find
 * or rewrite the storage folder value. The search goes depth first, so a child namespace's value
 * wins over its parent's.
 */
#include "store/MainFolderSetting.h"

#include <sstream>

#include "foundation/CVRSettingsFileReader.h"
#include "foundation/CVRSettingsNameSpace.h"
#include "foundation/CVRSettingsValue.h"
#include "store/detail/SettingsKeys.h"

using namespace settings_keys;

const CVRSettingsValue* FindMainFolderValue(const CVRSettingsNameSpace& root) {
    for (const std::string& name : root.ChildrenNameSpacesNames()) {
        const CVRSettingsNameSpace* child = root.FindChildNameSpace(name);
        // A null child is skipped rather than ending the search.
        if (const CVRSettingsValue* found = child ? FindMainFolderValue(*child) : nullptr) {
            return found;
        }
    }
    return root.FindValueByName(STR_MAIN_FOLDER);
}

std::string WithMainFolderSetting(const std::string& settings, const std::wstring& folder,
                                  bool* complete) {
    CVRSettingsNameSpace root(nullptr, "Root");
    CVRSettingsFileReader reader(&root);
    // A refused line ends the read, but the lines before it stay and the folder is still set.
    const bool read = reader.ReadAll(settings, nullptr) == settings_file::kLineAccepted;
    if (complete != nullptr) {
        *complete = read;
    }
    // Creates the namespace and the value when they are missing.
    root.FindNameSpaceAndCreate(STR_MEDIA_NS)->FindOrAddValue(STR_MAIN_FOLDER)->SetWString(folder);
    std::ostringstream out;
    root.PrintNameSpaceToStream(out);
    return out.str();
}
