/*
 * Maps a category bit to its storage folder name and decides which categories keep device
 * sub-folders.
 */
#include "store/MediaFileType.h"

std::string CategoryFolderName(MediaFileType type) {
    switch (type) {
        case kScreenshotFile:
            return "Screenshot";
        case kVideoFile:
            return "Video";
        case kCustomFile:
            return "Custom";
        case kSyncFolderFile:
            return "Sync Folder";
        // Masks and unnamed bits land here; for example, the mask 3 (Photo plus Screenshot) files
        // as Photo.
        default:
            return "Photo";
    }
}

bool KeepsSubFolders(MediaFileType type) {
    return type == kCustomFile || type == kSyncFolderFile;
}
