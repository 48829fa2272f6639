/*
 * Pins the command-id table in three ways. Each known wire value must map to its exact enumerator
 * name. Values around and between the id blocks must map to the fallback text. A sample of
 * eCommandId enumerators must cast to the same literal numbers. Both lookups go through
 * VRCommandNames::Instance(), so every case reads the same table.
 */
#include "protocol/detail/VRCommandNames.h"

#include <gtest/gtest.h>

#include "protocol/CommandId.h"

namespace {

// Literal wire values, so a renumbered enumerator or a misspelt name shows.
struct NameCase {
    int id;
    const char* name;
};

// Ids come in blocks that start at 1000, 1500, 2000, 2100, 2200, 2300 and 3000, and the
// unknown-value test probes one step outside each block's ends.
const NameCase kKnownCommands[] = {
    {1000, "eFirstCommand"},
    {1001, "eHandShakeRequest"},
    {1002, "eAuthorise"},
    {1003, "ePing"},
    {1004, "eDiscoveryRequest"},
    {1005, "eDiscoveryResponse"},
    {1500, "eGetDevices"},
    {1501, "eGetMediaFileList"},
    {1502, "eGetMediaFile"},
    {1503, "eGetBalancedFile"},
    {2000, "eiSCSIGetHTTPOptions"},
    {2001, "eiSCSISetHTTPOptions"},
    {2002, "eiSCSICheckCert"},
    {2003, "eiSCSIGenerateCertRequest"},
    {2004, "eCheckMediaFilesList"},
    {2005, "eRecvMediaFile"},
    {2006, "eSyncIsCompleted"},
    {2007, "eCountNewFiles"},
    {2008, "eBalanceFilesList"},
    {2009, "ePendingFileIntent"},
    {2010, "eEndFileRecv"},
    {2011, "eNotPendingTasks"},
    {2012, "ePendingTaskIntent"},
    {2013, "eSendPendingFile"},
    {2100, "eSetSaves"},
    {2101, "eGetSaves"},
    {2200, "eGetPreferences"},
    {2201, "eSetPreferences"},
    {2202, "eStartStop"},
    {2300, "eNotifyStateChanged"},
    {2301, "eNotifyFilesTransfered"},
    {2302, "eNotifyCheckForUpdates"},
    {2303, "eNotifyStringMsg"},
    {2304, "eNotifyPendingFailedFinish"},
    {3000, "eStandardResponse"},
    {3001, "ePendingIntentResponse"},
};

TEST(VRCommandNames, NamesEveryCommandId) {
    for (const NameCase& c : kKnownCommands) {
        // Tags any failing expectation with its id, since otherwise every case in the loop reports
        // from the same line.
        SCOPED_TRACE(c.id);
        EXPECT_EQ(c.name, VRCommandNames::Instance().GetCommandName(c.id));
    }
}

TEST(VRCommandNames, OtherValuesAreUnknown) {
    // Neighbours of real ids and range ends, where an off-by-one would show.
    const int kUnknown[] = {999, 1006, 1499, 1504, 1999, 2014, 2099, 2102,
                            2203, 2305, 2999, 3002, 0, -1, 9998, 2147483647};
    for (int id : kUnknown) {
        SCOPED_TRACE(id);
        EXPECT_EQ("Unknown command", VRCommandNames::Instance().GetCommandName(id));
    }
}

TEST(VRCommandNames, EnumeratorsMatchWireValues) {
    struct Case {
        eCommandId id;
        int wire;
    };
    const Case kCases[] = {
        {eFirstCommand, 1000},      {eHandShakeRequest, 1001}, {eDiscoveryResponse, 1005},
        {eGetDevices, 1500},        {eGetBalancedFile, 1503},  {eiSCSIGetHTTPOptions, 2000},
        {eSendPendingFile, 2013},   {eSetSaves, 2100},         {eStartStop, 2202},
        {eNotifyStateChanged, 2300}, {eStandardResponse, 3000}, {ePendingIntentResponse, 3001},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.wire);
        // Casting to int and comparing with a literal means a renumbered enumerator fails here,
        // even if the name table was renumbered along with it.
        EXPECT_EQ(c.wire, static_cast<int>(c.id));
    }
}

}  // namespace
