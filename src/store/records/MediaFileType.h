#pragma once
// File categories and rendition selectors. A category is one bit; request
// masks OR several. Each category has its folder inside a device's folder,
// named by the exact texts below, which existing storage folders already use.

#include <string>

// One category bit of a file, or an OR of bits in a request mask.
using MediaFileType = int;

constexpr MediaFileType kPhotoFile = 1;
constexpr MediaFileType kScreenshotFile = 2;
constexpr MediaFileType kVideoFile = 4;
constexpr MediaFileType kCustomFile = 64;
// The folder kept in two-way sync with the device.
constexpr MediaFileType kSyncFolderFile = 128;

// What is sent for a stored file: the file itself, a square thumbnail, or
// (any other value) a preview sized to the requesting device's display.
using FileScaleType = int;

constexpr FileScaleType kScaleThumbnail = 0;
constexpr FileScaleType kScaleOriginal = 2;

// "Photo", "Screenshot", "Video", "Custom" or "Sync Folder"; every other
// value (the folderless bits 8, 16, 32, masks, garbage) files as "Photo".
std::string CategoryFolderName(MediaFileType type);

// True for the categories that keep the device's sub-folders (Custom and
// Sync Folder); the others store the bare file name.
bool KeepsSubFolders(MediaFileType type);
