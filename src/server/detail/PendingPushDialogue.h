#pragma once
// The pending push's dialogue as the server leads it, apart from its
// socket: which request is outstanding, the task being pushed (the files
// not yet offered, the one offered last, the figures the user is told) and
// what the connection does next on each answer of the device. The
// connection sends, streams the files, waits for tasks and prepares them;
// this decides.
//
//   state            sent   the device answers   next
//   eNothingAsked    -      anything             the connection ends
//   eNothingPending  2011   3000, any code       the task is reported; the
//                                                next one is waited for
//   eTaskOffered     2012   3000 with 0          the first file is offered
//                           3000, other code     the user is told; wait
//   eFileOffered     2009   3001 with 0          2013 and the file's bytes
//                           3001 with 1006       the device is full: the rest
//                                                fails; report and wait
//                           3001, other code     it failed; the next file
//                           3000                 the connection ends
//   eFileSent        2013   3000 with 0          the next file
//                           3000, other code     it failed; the next file
// "The next file" is the next that can still be sized, or 2011 after the
// last (eNothingPending).
//
// Accounting: every file that does not arrive counts as failed once, so the
// user's "sent" figure (total minus failed) is true; so does every entry of
// a sent folder that cannot be sent at all, which the device is never
// offered. The task's distinct codes and counts reach the user in one event
// when it ends with failures, also when the connection ends in the middle
// of it.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "protocol/BaseRecords.h"
#include "server/detail/PendingPath.h"
#include "store/CSyncDevice.h"

// A task as the connection prepared it from the paths the user queued.
// Plain value.
struct PreparedPendingTask {
    // False when a path was gone or could not be read: the task is dropped.
    bool prepared = false;
    CPendingTaskIntentRequest offer;
    std::deque<PendingPath> files;
    // Entries of the task's folders that cannot be sent (special files,
    // broken links, names that are not UTF-8).
    int leftOut = 0;
};

// What the connection does next.
enum class PendingAction {
    eWaitForTask,         // wait for the device's next task
    eSendNothingPending,  // 2011
    eSendTaskOffer,       // 2012 with TaskOffer()
    eSendFileOffer,       // 2009 with FileOffer()
    eSendFile,            // 2013 and the bytes of CurrentFile()
    eEnd,                 // end the connection
};

// A member of its pending-push connection. One thread at a time (the
// connection's poll thread).
class CPendingPushDialogue {
public:
    enum class State { eNothingAsked, eNothingPending, eTaskOffered, eFileOffered, eFileSent };

    // Fills the offer of `file`: true, or false when it can no longer be
    // sent (gone, not a regular file).
    using OfferFiller =
        std::function<bool(CPendingFileIntentRequest& request, const PendingPath& file)>;

    // `connectionName` and `device` are the connection's, which must
    // outlive the dialogue; they name it in log lines and events.
    CPendingPushDialogue(const std::string& connectionName, const CSyncDevice& device,
                         OfferFiller fillOffer);
    CPendingPushDialogue(const CPendingPushDialogue&) = delete;
    CPendingPushDialogue& operator=(const CPendingPushDialogue&) = delete;

    State GetState() const { return m_state; }
    // The command id of the request outstanding; 0 for none.
    int LastSentCommand() const;

    // Reports the task that ended when files of it failed and clears it:
    // eWaitForTask.
    PendingAction FinishTask();
    // The wait brought no task: eSendNothingPending.
    PendingAction NoTask();
    // The wait brought `task`: its offer, or, when it could not be prepared
    // or holds no file to send, the user is told and eSendNothingPending.
    PendingAction TaskArrived(PreparedPendingTask task);
    // The device's 3000 answer, carrying `code`.
    PendingAction OnStandardResponse(int code);
    // The device's 3001 answer to a file offer, carrying `code`.
    PendingAction OnIntentResponse(int code);
    // The accepted file could not be sent whole: the device no longer
    // expects anything else, so the task ends with the connection (eEnd).
    // `connectionFailed`: the socket failed, rather than the file's read.
    PendingAction FileNotSent(bool connectionFailed);
    // The connection ends: a task in progress is reported, with what has
    // not arrived counted as failed.
    void ConnectionEnds();

    const CPendingTaskIntentRequest& TaskOffer() const { return m_taskOffer; }
    const CPendingFileIntentRequest& FileOffer() const { return m_fileOffer; }
    // The file offered last; empty when none.
    const std::wstring& CurrentFile() const { return m_currentFile; }
    int TaskTotal() const { return m_taskTotal; }
    int TaskFailed() const { return m_taskFailed; }

private:
    // Offers the next file that can still be sized, or sends 2011.
    PendingAction ProceedNextPendingFile();
    // Counts one failed file and keeps `code` among the task's codes.
    void SavePendingFileError(int code);
    // Counts the file in flight and every file still waiting as failed with
    // `code`, and reports the task.
    void AbandonPendingTask(int code);
    void KeepCode(int code);

    // Set at construction.
    const std::string& m_connectionName;
    const CSyncDevice& m_device;
    const OfferFiller m_fillOffer;

    State m_state = State::eNothingAsked;
    CPendingTaskIntentRequest m_taskOffer;
    CPendingFileIntentRequest m_fileOffer;
    // The files not yet offered, in order; the one offered last (in flight
    // until the device has settled it: refused it or answered its
    // transfer).
    std::deque<PendingPath> m_files;
    std::wstring m_currentFile;
    bool m_fileInFlight = false;
    int m_taskTotal = 0;
    int m_taskFailed = 0;
    std::vector<int> m_errorCodes;
};
