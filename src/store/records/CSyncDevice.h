#pragma once
// The record of one phone or tablet: its identity (the MAC text), display
// name, screen size, per-device switches, the type and OS codes it reports
// and its three dates. Parsed from the authorisation request, completed from
// the settings, held by every connection and shown on the web device page.

#include <string>

#include "store/CSyncDate.h"

// Codes a device reports about itself. The server passes them through to
// the settings and back without interpreting them, so any int is allowed;
// they are distinct types so the settings store can be given each one.
enum DeviceType : int { eDefaultDeviceType = 1 };
enum DeviceOS : int { eDefaultDeviceOS = 1 };
enum SyncPriority : int { eDefaultSyncPriority = 1 };

// A plain value: copies carry every field. Unsynchronised.
class CSyncDevice {
public:
    // The identity of a device that has not identified itself yet is
    // (wstrUnknownDevice, strUnknownMac).
    CSyncDevice(const std::wstring& name, const std::string& mac);

    // SetDate of `text` on the field; a text that does not parse leaves
    // the field as it was (and logs).
    void SetLastSyncDate(const std::string& text) { (void)lastSync.SetDate(text); }
    void SetLastAuthDate(const std::string& text) { (void)lastAuth.SetDate(text); }
    void SetLastTransferDate(const std::string& text) { (void)lastTransfer.SetDate(text); }

    CSyncDate GetLastAuthDate() const { return lastAuth; }
    CSyncDate GetLastTransferDate() const { return lastTransfer; }
    // `lastSync` in CSyncDate::WebMask, UTC.
    std::string GetLastSyncDateWeb() const;

    void SetDeviceDisplay(int width, int height) {
        displayWidth = width;
        displayHeight = height;
    }

    CSyncDate lastSync;
    CSyncDate lastAuth;
    CSyncDate lastTransfer;
    // Also the name of the device's folder in the storage folder.
    std::wstring name;
    // The device's identity everywhere, compared byte for byte.
    std::string mac;
    // Sizes the previews made for this device.
    int displayWidth = 300;
    int displayHeight = 500;
    // False: the new-files count is answered 0 without counting.
    bool shouldBeNotified = true;
    // False: a file-list request on a browse connection is refused.
    bool allowBrowsing = true;
    DeviceType type = eDefaultDeviceType;
    DeviceOS os = eDefaultDeviceOS;
    // Every producer (request parser, settings reader) sets it; the default
    // is the same value they fall back on.
    SyncPriority priority = eDefaultSyncPriority;
};
