#pragma once
// Fixture of the settings-key tests: the process-wide settings store on
// "config.cfg" in the application folder, emptied of every key the program
// owns before each test, a scratch storage folder for the storage manager,
// and a second store that loads the file afresh to show what reached it.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <memory>
#include <string>
#include <vector>

#include "foundation/AppPaths.h"
#include "foundation/CVRSettings.h"
#include "foundation/CVRSettingsStore.h"
#include "foundation/TextHelpers.h"
#include "store/CFileSurveyor.h"
#include "store/CSettingsManager.h"
#include "store/CSyncDevice.h"
#include "support/StorageFolder.h"

namespace settings_manager_test {

inline const std::string& ConfigPath() {
    static const std::string path = GenerateLocalFileFullName("config.cfg");
    return path;
}

class SettingsManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CVRSettings::Initialize(utf8_to_utf16(ConfigPath())));
        for (const char* ns : {"Devices", "HttpServer", "Service", "ConnectionSettings", "Media"}) {
            (void)CVRSettings::RemoveNameSpace(ns, true);
        }
        // The facade keeps the path of its first Initialize; make sure that
        // is the file these tests read back.
        ASSERT_TRUE(CVRSettings::SaveConfiguration());
        ASSERT_TRUE(boost::filesystem::exists(ConfigPath()));

        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_scratch = boost::filesystem::path(ApplicationFolder()) /
                    (std::string("registry ") + info->test_suite_name() + "." + info->name());
        boost::filesystem::remove_all(m_scratch);
        m_storage = m_scratch / "storage";
        ASSERT_TRUE(test_support::UseNewStorageFolder(m_storage));
    }

    void TearDown() override {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_scratch, ignored);
    }

    // A store holding what "config.cfg" holds now.
    static std::unique_ptr<CVRSettingsStore> Reload() {
        auto store = std::make_unique<CVRSettingsStore>(ConfigPath());
        EXPECT_TRUE(store->LoadConfiguration());
        return store;
    }

    static CSyncDevice Device(const std::wstring& name, const std::string& mac) {
        return CSyncDevice(name, mac);
    }

    // Registers a new device with a correct PIN; its key.
    static std::string Register(const std::wstring& name, const std::string& mac) {
        CSyncDevice device(name, mac);
        AuthorizationResponse response;
        EXPECT_EQ(0, CSettingsManager::AuthoriseDevice(device, response, true));
        return CSettingsManager::GetKeyForDeviceMAC(mac);
    }

    boost::filesystem::path DeviceFolder(const std::wstring& name) const {
        return m_storage / utf16_to_utf8(name);
    }

    boost::filesystem::path m_scratch;
    boost::filesystem::path m_storage;
};

}  // namespace settings_manager_test
