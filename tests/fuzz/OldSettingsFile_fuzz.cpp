// The previous version's settings file on arbitrary bytes, as the first
// start reads it for the storage folder to move: read from a file, its bytes
// are the file's; a folder is only ever an absolute UTF-8 path without a NUL
// (or the default), and nothing when the text is not UTF-8; and the copy the
// migration writes of a file that names no folder of its own, with the
// folder it moves the storage to, reads back as that folder.
//
// Input: the folder's text (below "/"), a zero byte, the settings file.

#include <utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/OldSettingsFile.h"
#include "foundation/CVRSettingsFileReader.h"
#include "foundation/CVRSettingsNameSpace.h"
#include "foundation/TextHelpers.h"
#include "fuzz/FuzzSupport.h"
#include "store/MainFolderSetting.h"

namespace {

const char kDefaultFolder[] = "/media/VORTANSyncStorage";

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "old settings file: %s\n", what);
        std::abort();
    }
}

void CheckFolder(const OldStorageFolder& found) {
    if (found.unreadable) {
        Check(!found.folder, "a text that is not UTF-8 names a folder");
    }
    if (!found.folder) {
        Check(!found.problem.empty(), "no folder and no reason");
        return;
    }
    const std::string& folder = *found.folder;
    Check(!folder.empty() && folder[0] == '/', "a folder that is not absolute");
    Check(folder.find('\0') == std::string::npos, "a folder holding a NUL");
    Check(utf8::is_valid(folder.begin(), folder.end()), "a folder that is not UTF-8");
}

// True when the reader's tree of `settings` (what it kept) holds a storage
// folder value anywhere.
bool NamesAFolder(const std::string& settings) {
    CVRSettingsNameSpace root(nullptr, "Root");
    CVRSettingsFileReader reader(&root);
    (void)reader.ReadAll(settings, nullptr);
    return FindMainFolderValue(root) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::PrepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string settings = split == std::string::npos ? input : input.substr(split + 1);

    const std::string path = fuzz_support::TemporaryHome() + "config.cfg";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(settings.data(), static_cast<std::streamsize>(settings.size()));
    }
    const OldSettingsContents contents = ReadOldSettingsFile(path);
    Check(contents.status == OldSettingsContents::Status::eRead && contents.bytes == settings,
          "the file's bytes are not read as they are");
    CheckFolder(StorageFolderFromSettings(settings, kDefaultFolder));

    if (split == std::string::npos) {
        return 0;
    }
    const std::string folder = "/" + input.substr(0, split);
    if (!utf8::is_valid(folder.begin(), folder.end()) || NamesAFolder(settings)) {
        return 0;
    }
    const std::string copy = WithMainFolderSetting(settings, utf8_to_utf16(folder));
    const OldStorageFolder moved = StorageFolderFromSettings(copy, kDefaultFolder);
    Check(moved.folder && *moved.folder == folder, "the migrated copy names another folder");
    Check(!moved.damaged, "the migrated copy is refused by the settings reader");
    return 0;
}
