// The storage manager's tests' fixture: a storage folder "Store" with one
// device's files in a scratch folder, the manager and the settings pointing
// at it.
#pragma once

#include <string>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "SurveyorTestSupport.h"
#include "foundation/AppPaths.h"
#include "foundation/CVRSettings.h"
#include "foundation/ResultCodes.h"
#include "foundation/TextHelpers.h"
#include "store/CFileSurveyor.h"
#include "store/CSettingsManager.h"

namespace surveyor_test {

// A storage folder "Store" with one device's files, in a scratch folder; the
// storage manager and the settings point at it for the test.
class FileSurveyorTest : public surveyor_test::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        ASSERT_TRUE(CVRSettings::Initialize(utf8_to_utf16(GenerateLocalFileFullName("config.cfg"))));
        m_store = m_root / "Store";
        WriteFile(m_store / "Anna" / "Photo" / "IMG_1.JPG", "photo bytes");
        WriteFile(m_store / "Anna" / "Sync Folder" / "n" / ".hidden", "h");
        WriteFile(m_store / "Anna" / "Video" / "v.MOV_tmp", "partial");
        boost::filesystem::last_write_time(m_store / "Anna" / "Photo" / "IMG_1.JPG", 1600000000);
        ASSERT_TRUE(CFileSurveyor::WriteStorageMarker(m_store));
        UseStorage(m_store.string());
    }
    void TearDown() override {
        CFileSurveyor::SetStorageLostCallback(nullptr);
        CFileSurveyor::Instance()->SetMainFolder(m_root / "Store");
        ScratchTest::TearDown();
    }

    static void UseStorage(const std::string& folder) {
        CFileSurveyor::Instance()->SetMainFolder(folder);
        ASSERT_EQ(result::kOk, CSettingsManager::SaveMainFolderPath(utf8_to_utf16(folder)));
    }

    static std::string StoredPath() { return utf16_to_utf8(CSettingsManager::RetrieveMainFolderPath()); }

    boost::filesystem::path m_store;
};

}  // namespace surveyor_test
