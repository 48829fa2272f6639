/*
 * Pins the error-code texts and the numeric values of the named result constants. The first two
 * tests look codes up through VRTextErrors::Instance().GetErrorMsg. They expect exact strings for
 * known codes and "Unknown error" for every other code. The third test checks that each result::
 * constant still equals its literal number, so a code sent on the wire and the text shown for it
 * stay paired.
 */
#include "protocol/detail/VRTextErrors.h"

#include <gtest/gtest.h>

#include "foundation/ResultCodes.h"

namespace {

struct TextCase {
    int code;
    const char* text;
};

// Literal codes and the exact texts the devices display.
const TextCase kKnownCodes[] = {
    {0, "OK"},
    {1, "Failed!"},
    {101, "Server is busy. Please try again later"},
    {102, "Server is stopped. Please start it"},
    {103, "Storage not found. Please check server settings"},
    {1001, "Failed to change path! Please check the path specified"},
    {1002, "Settings are not saved! Probably the config file is corrupted"},
    {1003, "Filesystem error!"},
    {1004, "Some errors during file transfer. Checksums aren't equal"},
    {1005, "Connection error"},
    {1006, "Not enough free space available to get a file! Please check free space on the server"},
    {1007, "Can't change main folder path! Probably there is not enough free space to relocate data"},
    {1008, "Unable to use non-empty folder. Please choose an empty one"},
    {1009, "Can't relocate storage during synchronization process! Please, retry after it is finished"},
    {1010, ""},
    {1011, ""},
    {1012, "Access is denied! Please close all opened files and repeat the operation"},
    {1013, "Can't relocate storage inside previous storage folder! Please choose another one"},
    {1014, "Unknown error"},
    {2001, ""},
    {2002, "Another device with the same name has been already connected to server"},
    {2003, "Bad PIN code. Please refresh web-server page and try again"},
    {2004, ""},
    {2005, "Another connection from this device is pending. Please retry later"},
    {4001, ""},
    {4003, ""},
    {5000, "Can't create thumbnail for a file of this type"},
};

// Codes 1010, 1011, 2001, 2004, 4001 and 4003 are expected to give an empty text, which differs
// from the "Unknown error" returned for codes missing from the table. 1014 is the one known code
// whose text equals that fallback.
TEST(VRTextErrors, GivesEveryCodeItsText) {
    for (const TextCase& c : kKnownCodes) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.text, VRTextErrors::Instance().GetErrorMsg(c.code));
    }
}

TEST(VRTextErrors, OtherCodesAreUnknownError) {
    // The last entry is the smallest int, written as -2147483647 - 1 because the literal
    // 2147483648 does not fit in int before it is negated.
    const int kUnknown[] = {2, -1, 100, 104, 1000, 1015, 2000, 2006, 3000, 4002, 4999, 5001,
                            -2147483647 - 1};
    // Besides neighbours of the known codes, the list holds 2, negative values, and 4002, which
    // sits between the two known 4000-range codes.
    for (int code : kUnknown) {
        SCOPED_TRACE(code);
        EXPECT_EQ("Unknown error", VRTextErrors::Instance().GetErrorMsg(code));
    }
}

TEST(ResultCodes, NamedConstantsKeepTheirWireValues) {
    struct Case {
        int named;
        int wire;
    };
    const Case kCases[] = {
        {result::kOk, 0},
        {result::kFailed, 1},
        {result::kServerBusy, 101},
        {result::kServerStopped, 102},
        {result::kStorageNotFound, 103},
        {result::kChangePathFailed, 1001},
        {result::kSettingsNotSaved, 1002},
        {result::kFilesystemError, 1003},
        {result::kChecksumMismatch, 1004},
        {result::kConnectionError, 1005},
        {result::kNotEnoughSpace, 1006},
        {result::kRelocateNoSpace, 1007},
        {result::kFolderNotEmpty, 1008},
        {result::kRelocateWhileSyncing, 1009},
        {result::kResumeOffsetMismatch, 1010},
        {result::kFileNotFound, 1011},
        {result::kAccessDenied, 1012},
        {result::kRelocateInsideStorage, 1013},
        {result::kUnsupportedFile, 1014},
        {result::kPlaceholderDevice, 2001},
        {result::kDuplicateDeviceName, 2002},
        {result::kBadPin, 2003},
        {result::kBrowseNotAllowed, 2004},
        {result::kDeviceAlreadyConnected, 2005},
        {result::kWebPortUnavailable, 4001},
        {result::kWebServerStartFailed, 4003},
        {result::kThumbnailUnsupported, 5000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.wire);
        // Both sides are plain ints, so a failure prints the two numbers, and the trace names the
        // wire value that moved.
        EXPECT_EQ(c.wire, c.named);
    }
}

}  // namespace
