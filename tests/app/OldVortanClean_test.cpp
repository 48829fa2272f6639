// Removing the previous installation: what runs with administrator rights,
// in which order, and what a refused or redirected path leaves behind.

#include <algorithm>

#include "OldVortanTestSupport.h"

namespace old_vortan_test {
namespace {

class OldVortanClean : public OldInstallation, public ::testing::WithParamInterface<bool> {
public:
    void SetUp() override {
        OldInstallation::SetUp();
        InstallOldProgram();
        WriteOldSettings(L"/media/VORTANSyncStorage/");
    }

    std::vector<std::string> OldPaths() const {
        return {m_paths.application, m_paths.unitFile, m_paths.programFolder,
                m_paths.settingsFolder};
    }
    std::vector<std::string> Command(size_t index) const {
        return index < m_runner->m_calls.size() ? m_runner->m_calls[index]
                                                : std::vector<std::string>();
    }
    bool RemovalNames(const std::string& path) const {
        for (const auto& call : m_runner->m_calls) {
            if (!call.empty() && call[0] == "/bin/rm" &&
                std::find(call.begin(), call.end(), path) != call.end()) {
                return true;
            }
        }
        return false;
    }
};

// Direct (running as root) and through the authentication dialog.
TEST_P(OldVortanClean, StopsTheServiceFirstThenRemovesEverythingInOneRun) {
    const bool direct = GetParam();
    auto tools = Launch(direct);
    ASSERT_TRUE(tools->Clean()) << LogText();

    for (const std::string& path : OldPaths()) {
        EXPECT_FALSE(Exists(path)) << path;
    }
    EXPECT_FALSE(Exists(m_paths.desktopLink));
    EXPECT_FALSE(tools->IsInstalled());

    const std::string unit = kOldVortanServiceUnit;
    ASSERT_LE(2u, m_runner->m_calls.size());
    const std::vector<std::string> stop = Command(0);
    ASSERT_EQ(4u, stop.size());
    EXPECT_EQ((std::vector<std::string>{"disable", "--now", unit}),
              std::vector<std::string>(stop.begin() + 1, stop.end()));
    std::vector<std::string> removal = {"/bin/rm", "-rf", "--one-file-system", "--"};
    for (const std::string& path : OldPaths()) {
        removal.push_back(path);
    }
    EXPECT_EQ(removal, Command(1));
    if (direct) {
        // Asking nobody, the manager also forgets the removed unit file.
        ASSERT_EQ(3u, m_runner->m_calls.size());
        EXPECT_EQ("daemon-reload", Command(2).at(1));
    } else {
        EXPECT_EQ(2u, m_runner->m_calls.size());  // two authentications at most
    }
}

INSTANTIATE_TEST_SUITE_P(RootOrUser, OldVortanClean, ::testing::Bool());

TEST_F(OldVortanClean, RefusesALinkInPlaceOfAnOldPath) {
    // The program folder replaced by a link to a folder that is not the old
    // program's: neither the link nor what it leads to is removed.
    fs::remove_all(m_paths.programFolder);
    WriteFile(m_root + "/elsewhere/precious.txt", "keep");
    fs::create_symlink(m_root + "/elsewhere", m_paths.programFolder);

    EXPECT_FALSE(Launch()->Clean());
    EXPECT_TRUE(Logged("is a symbolic link; it is not removed.")) << LogText();
    EXPECT_TRUE(Logged("Daemon wasn't removed.")) << LogText();
    EXPECT_FALSE(RemovalNames(m_paths.programFolder));
    EXPECT_TRUE(Exists(m_paths.programFolder));
    EXPECT_EQ("keep", ReadAll(m_root + "/elsewhere/precious.txt"));
    // The rest still goes.
    EXPECT_FALSE(Exists(m_paths.settingsFolder));
    EXPECT_FALSE(Exists(m_paths.unitFile));
}

TEST_F(OldVortanClean, RefusedAuthenticationChangesNothing) {
    auto tools = Launch(false);
    m_runner->m_refuse = true;
    EXPECT_FALSE(tools->Clean());
    for (const char* line : {"Daemon Job wasn't stopped.", "Daemon wasn't removed.",
                             "Daemon preferences wasn't removed.", "wasn't removed."}) {
        EXPECT_TRUE(Logged(line)) << line << "\n" << LogText();
    }
    for (const std::string& path : OldPaths()) {
        EXPECT_TRUE(Exists(path)) << path;
    }
    // A service that could not be disabled keeps its unit file: removing it
    // would leave an enabled service that can no longer be disabled by name.
    EXPECT_FALSE(RemovalNames(m_paths.unitFile));
    EXPECT_TRUE(tools->IsInstalled());
}

TEST_F(OldVortanClean, DesktopLinkThatCannotGoDoesNotCount) {
    fs::remove(m_paths.desktopLink);
    WriteFile(m_paths.desktopLink + "/inside", "a folder where the link was");

    EXPECT_TRUE(Launch()->Clean()) << LogText();
    EXPECT_TRUE(Logged("Icon on your Desktop wasn't removed.")) << LogText();
    EXPECT_TRUE(Exists(m_paths.desktopLink + "/inside"));
    for (const std::string& path : OldPaths()) {
        EXPECT_FALSE(Exists(path)) << path;
    }
}

TEST_F(OldVortanClean, UnregisteredServiceIsNotTouchedAndMissingPathsAreNoFault) {
    m_registered = false;
    fs::remove_all(m_paths.programFolder);
    fs::remove(m_paths.application);

    EXPECT_TRUE(Launch()->Clean()) << LogText();
    ASSERT_EQ(1u, m_runner->m_calls.size());
    EXPECT_EQ((std::vector<std::string>{"/bin/rm", "-rf", "--one-file-system", "--",
                                        m_paths.unitFile, m_paths.settingsFolder}),
              Command(0));
    EXPECT_FALSE(Exists(m_paths.settingsFolder));
}

}  // namespace
}  // namespace old_vortan_test
