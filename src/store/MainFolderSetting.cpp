/*
 * Finds and sets the storage folder setting in a settings file other than the process's own. The
 * search goes depth-first: each child namespace, and all of its descendants, is searched before
 * the root's own values, so a nested value wins over one at the top.
 */
#include "store/MainFolderSetting.h"

#include "foundation/CVRSettingsNameSpace.h"
#include "foundation/CVRSettingsStore.h"
#include "foundation/CVRSettingsValue.h"
#include "store/detail/SettingsKeys.h"

using namespace settings_keys;

const CVRSettingsValue* FindMainFolderValue(const CVRSettingsNameSpace& root) {
    for (const std::string& name : root.ChildrenNameSpacesNames()) {
        const CVRSettingsNameSpace* child = root.FindChildNameSpace(name);
        if (const CVRSettingsValue* found = child ? FindMainFolderValue(*child) : nullptr) {
            return found;
        }
    }
    return root.FindValueByName(STR_MAIN_FOLDER);
}

bool WriteMainFolderSetting(const std::string& settingsFile, const std::wstring& folder) {
    CVRSettingsStore store(settingsFile);
    if (!store.LoadConfiguration()) {
        return false;
    }
    // The value is written under STR_MEDIA_NS, wherever FindMainFolderValue might have found an
    // older one.
    return store.SetWString(STR_MAIN_FOLDER, STR_MEDIA_NS, folder);
}
