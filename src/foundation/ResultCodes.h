#pragma once
// The system's result codes: the one table of named values that the store,
// the protocol, the server and the web pages pass unchanged to a device, to
// the administration pages and to the user interface. 0 is success. The
// values are fixed by what the companion applications already understand,
// so never renumber one. The English text beside each code lives with the
// protocol (VRTextErrors), which is what a device sees.

namespace result {

constexpr int kOk = 0;
// General failure of an operation without a code of its own.
constexpr int kFailed = 1;

// Server state.
constexpr int kServerBusy = 101;
constexpr int kServerStopped = 102;
constexpr int kStorageNotFound = 103;

// Storage and file transfer.
constexpr int kChangePathFailed = 1001;
constexpr int kSettingsNotSaved = 1002;
constexpr int kFilesystemError = 1003;
constexpr int kChecksumMismatch = 1004;
constexpr int kConnectionError = 1005;
constexpr int kNotEnoughSpace = 1006;
constexpr int kRelocateNoSpace = 1007;
constexpr int kFolderNotEmpty = 1008;
constexpr int kRelocateWhileSyncing = 1009;
constexpr int kResumeOffsetMismatch = 1010;
constexpr int kFileNotFound = 1011;
constexpr int kAccessDenied = 1012;
constexpr int kRelocateInsideStorage = 1013;
// A device's answer to a pending offer for a file it does not support.
constexpr int kUnsupportedFile = 1014;

// Devices.
// The device's name or MAC is still the placeholder.
constexpr int kPlaceholderDevice = 2001;
constexpr int kDuplicateDeviceName = 2002;
constexpr int kBadPin = 2003;
constexpr int kBrowseNotAllowed = 2004;
// The MAC is already in a browse/sync list or has a pending queue.
constexpr int kDeviceAlreadyConnected = 2005;

// Web-server settings change.
constexpr int kWebPortUnavailable = 4001;
constexpr int kWebServerStartFailed = 4003;

// Renditions.
constexpr int kThumbnailUnsupported = 5000;

}  // namespace result
