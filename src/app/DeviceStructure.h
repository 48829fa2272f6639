#pragma once
// One registered device as the shell shows it: its name (also its folder's
// name in the storage folder) and its MAC (its identity).

#include <string>

// Immutable value.
class DeviceStructure {
public:
    DeviceStructure(std::string name, std::string mac, bool connected = false)
        : m_name(std::move(name)), m_mac(std::move(mac)), m_connected(connected) {}

    // UTF-8.
    const std::string& name() const { return m_name; }
    // As the device registry keeps it.
    const std::string& mac() const { return m_mac; }
    // Whether its app was connected to take files when the list was made.
    bool connected() const { return m_connected; }

    // The same device: name and MAC (being connected is no part of it).
    bool operator==(const DeviceStructure& other) const {
        return m_name == other.m_name && m_mac == other.m_mac;
    }

private:
    std::string m_name;
    std::string m_mac;
    bool m_connected;
};
