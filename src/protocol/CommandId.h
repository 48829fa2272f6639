#pragma once
// The command ids carried in word 2 of every frame header. They are plain
// ints on the wire and are compared against received ints, hence an unscoped
// enum with a fixed int base. Values are fixed by the companion
// applications; never renumber one.

enum eCommandId : int {
    // Never sent: the receive buffer's id before the first header arrives.
    eFirstCommand = 1000,

    eHandShakeRequest = 1001,
    eAuthorise = 1002,
    ePing = 1003,
    eDiscoveryRequest = 1004,
    eDiscoveryResponse = 1005,

    eGetDevices = 1500,
    eGetMediaFileList = 1501,
    eGetMediaFile = 1502,
    eGetBalancedFile = 1503,

    eiSCSIGetHTTPOptions = 2000,
    eiSCSISetHTTPOptions = 2001,
    eiSCSICheckCert = 2002,
    eiSCSIGenerateCertRequest = 2003,
    eCheckMediaFilesList = 2004,
    eRecvMediaFile = 2005,
    eSyncIsCompleted = 2006,
    eCountNewFiles = 2007,
    eBalanceFilesList = 2008,
    ePendingFileIntent = 2009,
    eEndFileRecv = 2010,
    eNotPendingTasks = 2011,
    ePendingTaskIntent = 2012,
    eSendPendingFile = 2013,

    eSetSaves = 2100,
    eGetSaves = 2101,

    eGetPreferences = 2200,
    eSetPreferences = 2201,
    eStartStop = 2202,

    // Named and given body records, but nothing in this server sends or
    // handles them.
    eNotifyStateChanged = 2300,
    eNotifyFilesTransfered = 2301,
    eNotifyCheckForUpdates = 2302,
    eNotifyStringMsg = 2303,
    eNotifyPendingFailedFinish = 2304,

    eStandardResponse = 3000,
    ePendingIntentResponse = 3001,
};
