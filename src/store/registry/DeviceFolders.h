#pragma once
// What the device registry asks of the storage folder while it admits a
// device: that the device's folders exist, and that a known device's folder
// follows its new name. The storage folder's owner answers; it registers
// itself when it is made (CSettingsManager::SetDeviceFolders), so the
// registry never reaches into the folder on its own.

#include <string>

class IDeviceFolders {
public:
    // Makes <storage>/<name> and what it holds: 0, 103 when the storage
    // folder is missing, 1003 when a folder cannot be made.
    [[nodiscard]] virtual int CheckDeviceStorage(const std::wstring& name) = 0;
    // Moves the folder of `oldName` to `newName`; true when it moved or
    // there was none to move.
    virtual bool RenameDevice(const std::wstring& oldName, const std::wstring& newName) = 0;

protected:
    ~IDeviceFolders() = default;
};
