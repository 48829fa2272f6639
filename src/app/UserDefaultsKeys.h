#pragma once
// The application's own user preferences (platform::IUserDefaults keys).

// Boolean, registered true: a desktop notification after each upload.
// (The spelling is the key's own and stays.)
constexpr const char* kShowNotificationsKey = "ShowNotifiations";
// List of MACs, registered empty: the devices last chosen for sending.
constexpr const char* kSelectedDevicesKey = "SelectedDevices";
