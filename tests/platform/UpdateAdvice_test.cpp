// "Check for Updates" says how this copy is updated: the package manager
// for a copy under /usr, the clone for one built in a clone of the source,
// and "the way it was put there" for any other.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <string>

#include "foundation/AppPaths.h"
#include "platform/EnglishLocalizer.h"
#include "platform/UpdateAdvice.h"

namespace {

namespace fs = boost::filesystem;

TEST(UpdateAdvice, NamesHowThisCopyWasInstalled) {
    const fs::path root = fs::path(ApplicationFolder()) / "update advice";
    const fs::path clone = root / "clone";
    fs::create_directories(clone / "build" / "bin");
    fs::create_directories(clone / "scripts");
    fs::create_directories(clone / ".git");
    std::ofstream((clone / "scripts" / "run").string()) << "#!/bin/sh\n";
    // A build folder without the clone's marks around it.
    fs::create_directories(root / "copied" / "build" / "bin");
    struct Case {
        std::string executable;
        std::string starts;
    };
    const Case kCases[] = {
        {"/usr/bin/vortan-sync", "Updates of VORTAN Sync come from the system's package manager."},
        {(clone / "build" / "bin" / "vortan-sync").string(),
         "This copy of VORTAN Sync was built from the source in " + clone.string() +
             ": update it there (git pull, then scripts/run)."},
        {(root / "copied" / "build" / "bin" / "vortan-sync").string(),
         "This copy of VORTAN Sync (" + (root / "copied" / "build" / "bin" / "vortan-sync").string() +
             ") was not installed by the system's package manager"},
        {"", "This copy of VORTAN Sync (?) was not installed"},
    };
    const platform::CEnglishLocalizer localizer;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.executable);
        const std::string said = platform::UpdateAdvice(c.executable, "VORTAN Sync", localizer);
        EXPECT_EQ(0u, said.find(c.starts)) << said;
    }
}

}  // namespace
