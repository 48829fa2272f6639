/*
 * Gives the text sent beside each result code through a linear search of a fixed table. A row with
 * an empty text still counts as a match and returns "". Only a code with no row at all,
 * kUnsupportedFile among them, falls through to "Unknown error". So removing a row changes what a
 * device shows, even when that row's text was empty.
 */
#include "protocol/detail/VRTextErrors.h"

#include "foundation/ResultCodes.h"

namespace {

// One table row; `text` points at a string literal that is copied into the returned std::string.
struct ErrorText {
    int code;
    const char* text;
};

// kUnsupportedFile (1014) has no row on purpose: the devices expect the
// generic "Unknown error" for it.
constexpr ErrorText kErrorTexts[] = {
    {result::kOk, "OK"},
    {result::kFailed, "Failed!"},
    {result::kServerBusy, "Server is busy. Please try again later"},
    {result::kServerStopped, "Server is stopped. Please start it"},
    {result::kStorageNotFound, "Storage not found. Please check server settings"},
    {result::kChangePathFailed, "Failed to change path! Please check the path specified"},
    {result::kSettingsNotSaved, "Settings are not saved! Probably the config file is corrupted"},
    {result::kFilesystemError, "Filesystem error!"},
    {result::kChecksumMismatch, "Some errors during file transfer. Checksums aren't equal"},
    {result::kConnectionError, "Connection error"},
    {result::kNotEnoughSpace,
     "Not enough free space available to get a file! Please check free space on the server"},
    {result::kRelocateNoSpace,
     "Can't change main folder path! Probably there is not enough free space to relocate data"},
    {result::kFolderNotEmpty, "Unable to use non-empty folder. Please choose an empty one"},
    {result::kRelocateWhileSyncing,
     "Can't relocate storage during synchronization process! Please, retry after it is finished"},
    {result::kResumeOffsetMismatch, ""},
    {result::kFileNotFound, ""},
    {result::kAccessDenied,
     "Access is denied! Please close all opened files and repeat the operation"},
    {result::kRelocateInsideStorage,
     "Can't relocate storage inside previous storage folder! Please choose another one"},
    {result::kPlaceholderDevice, ""},
    {result::kDuplicateDeviceName,
     "Another device with the same name has been already connected to server"},
    {result::kBadPin, "Bad PIN code. Please refresh web-server page and try again"},
    {result::kBrowseNotAllowed, ""},
    {result::kDeviceAlreadyConnected,
     "Another connection from this device is pending. Please retry later"},
    {result::kWebPortUnavailable, ""},
    {result::kWebServerStartFailed, ""},
    {result::kThumbnailUnsupported, "Can't create thumbnail for a file of this type"},
};

}  // namespace

// Built on the first call; the initialisation of a function-local static is thread-safe.
VRTextErrors& VRTextErrors::Instance() {
    static VRTextErrors instance;
    return instance;
}

std::string VRTextErrors::GetErrorMsg(int code) const {
    // The search stops at the first row whose code matches, even when its text is empty;
    // kFileNotFound returns "", not "Unknown error".
    for (const ErrorText& row : kErrorTexts) {
        if (row.code == code) {
            return row.text;
        }
    }
    // Reached only for codes with no row, such as kUnsupportedFile or a negative value.
    return "Unknown error";
}
