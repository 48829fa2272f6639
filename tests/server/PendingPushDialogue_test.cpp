// The pending push's dialogue without a socket: for each answer of the
// device, what the server does next and what the user is told.

#include "server/detail/PendingPushDialogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/ResultCodes.h"
#include "server/EventDispatcher.h"
#include "server/ServerCoreTestSupport.h"
#include "support/LoopbackSockets.h"

namespace server_test {
namespace {

using Action = PendingAction;
using State = CPendingPushDialogue::State;

// What happens to the dialogue.
enum class Ev {
    // Events a case can feed in; each maps to one dialogue call in the loop below.
    eNoTask,         // the wait brought no task
    eTask,           // the wait brought the case's task
    e3000,           // the device's 3000 answer with the step's code
    e3001,           // the device's 3001 answer with the step's code
    eFileNotSent,    // the accepted file could not be read whole
    eSocketFailed,   // the accepted file could not be sent: the socket failed
    eConnectionEnds, // the connection ends (nothing is expected back)
};

// One event fed to the dialogue and what must follow: the returned action, the state after it, and
// for a file offer the transfer name offered.
struct Step {
    Ev event;
    int code;
    Action action;
    State state;
    const wchar_t* offered;  // the file offered, for eSendFileOffer
};

// A task as a case describes it: whether it was prepared, its files by bare name, and leftOut.
// leftOut counts entries never offered to the device but still counted in the user's figures.
struct Task {
    bool prepared;
    std::vector<std::wstring> files;
    int leftOut;
};

// gone holds full paths the sizing callback refuses. calls is the whole list the recording
// receiver must hold once the steps end.
struct Case {
    const char* name;
    Task task;
    std::set<std::wstring> gone;  // files that can no longer be sized
    std::vector<Step> steps;
    std::vector<std::string> calls;  // what the user interface heard
};

// Reports carry numeric codes, so expected lines are built from the result constants. kFailed
// marks a file that could not be sized or read; kLost marks a connection that ended or a socket
// that failed.
const std::string kFailed = std::to_string(result::kFailed);
const std::string kLost = std::to_string(result::kConnectionError);

class PendingPushDialogueTest : public ::testing::Test {
protected:
    // The dialogue reports through the EventDispatcher singleton. The fixture's recorder is
    // installed for each test and removed before the fixture is destroyed.
    void SetUp() override { EventDispatcher::Instance()->setHandler(&m_events); }
    void TearDown() override { EventDispatcher::Instance()->setHandler(nullptr); }

    CRecordingHandler m_events;
    // m_name starts each of the dialogue's log lines, which the out-of-turn test counts.
    const std::string m_name = "12345-PE";
    // Reports name the device Phone, taken from here.
    const CSyncDevice m_device{L"Phone", "ph:one"};
};

// Files get the /home/me/ prefix, so the single-argument PendingPath makes the bare name their
// transfer name. offer.count counts files only, leftOut is copied separately, and offer.size keeps
// its default.
PreparedPendingTask Prepared(const Task& task) {
    PreparedPendingTask prepared;
    prepared.prepared = task.prepared;
    for (const std::wstring& file : task.files) {
        prepared.files.emplace_back(L"/home/me/" + file);
    }
    prepared.offer.count = static_cast<int>(task.files.size());
    prepared.leftOut = task.leftOut;
    return prepared;
}

// Reports read pending <name> <codes> <total>/<failed>. With three files, a sent, b refused with 7
// and c sent, the report is one code and 3/1. When space runs out at b, b and c both fail: 3/2.
TEST_F(PendingPushDialogueTest, EachAnswerLeadsToItsNextStep) {
    const Task kThree{true, {L"a.jpg", L"b.jpg", L"c.jpg"}, 0};
    const Task kTwo{true, {L"a.jpg", L"b.jpg"}, 0};
    // A 3000 with a code at the task offer returns to waiting and leaves eTaskOffered. A code in a
    // file offer's 3001 moves on to the next file. A code in the 3000 after a transfer marks that
    // file failed but still offers the next.
    const Case kCases[] = {
        {"nothing pending, answered",
         {},
         {},
         {{Ev::eNoTask, 0, Action::eSendNothingPending, State::eNothingPending, nullptr},
          {Ev::e3000, 0, Action::eWaitForTask, State::eNothingPending, nullptr}},
         {}},
        {"three files, the second refused with 7",
         kThree,
         {},
         {{Ev::eTask, 0, Action::eSendTaskOffer, State::eTaskOffered, nullptr},
          {Ev::e3000, 0, Action::eSendFileOffer, State::eFileOffered, L"a.jpg"},
          {Ev::e3001, 0, Action::eSendFile, State::eFileSent, nullptr},
          {Ev::e3000, 0, Action::eSendFileOffer, State::eFileOffered, L"b.jpg"},
          {Ev::e3001, 7, Action::eSendFileOffer, State::eFileOffered, L"c.jpg"},
          {Ev::e3001, 0, Action::eSendFile, State::eFileSent, nullptr},
          {Ev::e3000, 0, Action::eSendNothingPending, State::eNothingPending, nullptr},
          {Ev::e3000, 0, Action::eWaitForTask, State::eNothingPending, nullptr}},
         {"pending Phone 7 3/1"}},
        {"task refused with 5",
         kTwo,
         {},
         {{Ev::eTask, 0, Action::eSendTaskOffer, State::eTaskOffered, nullptr},
          {Ev::e3000, 5, Action::eWaitForTask, State::eTaskOffered, nullptr}},
         {"msg  Phone"}},
        {"task refused for lack of space",
         kTwo,
         {},
         {{Ev::eTask, 0, Action::eSendTaskOffer, State::eTaskOffered, nullptr},
          {Ev::e3000, result::kNotEnoughSpace, Action::eWaitForTask, State::eTaskOffered,
           nullptr}},
         {"msg STR_PENDING_TASK_FAILED_FREE_SPACE Phone"}},
        {"device full at the second offer: the rest fails too",
         kThree,
         {},
         {{Ev::eTask, 0, Action::eSendTaskOffer, State::eTaskOffered, nullptr},
          {Ev::e3000, 0, Action::eSendFileOffer, State::eFileOffered, L"a.jpg"},
          {Ev::e3001, 0, Action::eSendFile, State::eFileSent, nullptr},
          {Ev::e3000, 0, Action::eSendFileOffer, State::eFileOffered, L"b.jpg"},
          {Ev::e3001, result::kNotEnoughSpace, Action::eWaitForTask, State::eFileOffered,
           nullptr}},
         {"pending Phone 1006 3/2"}},
        {"a transfer the device reports failed: the next file",
         kTwo,
         {},
         {{Ev::eTask, 0, Action::eSendTaskOffer, State::eTaskOffered, nullptr},
          {Ev::e3000, 0, Action::eSendFileOffer, State::eFileOffered, L"a.jpg"},
          {Ev::e3001, 0, Action::eSendFile, State::eFileSent, nullptr},
          {Ev::e3000, 4, Action::eSendFileOffer, State::eFileOffered, L"b.jpg"},
          {Ev::e3001, 0, Action::eSendFile, State::eFileSent, nullptr},
          {Ev::e3000, 0, Action::eSendNothingPending, State::eNothingPending, nullptr},
          {Ev::e3000, 0, Action::eWaitForTask, State::eNothingPending, nullptr}},
         {"pending Phone 4 2/1"}},
        {"a file gone since the task was offered is skipped",
         kThree,
         {L"/home/me/b.jpg"},
         {{Ev::eTask, 0, Action::eSendTaskOffer, State::eTaskOffered, nullptr},
          {Ev::e3000, 0, Action::eSendFileOffer, State::eFileOffered, L"a.jpg"},
          {Ev::e3001, 0, Action::eSendFile, State::eFileSent, nullptr},
          {Ev::e3000, 0, Action::eSendFileOffer, State::eFileOffered, L"c.jpg"},
          {Ev::e3001, 0, Action::eSendFile, State::eFileSent, nullptr},
          {Ev::e3000, 0, Action::eSendNothingPending, State::eNothingPending, nullptr},
          {Ev::e3000, 0, Action::eWaitForTask, State::eNothingPending, nullptr}},
         {"pending Phone " + kFailed + " 3/1"}},
        {"every file gone: nothing is offered",
         {true, {L"a.jpg"}, 0},
         {L"/home/me/a.jpg"},
         {{Ev::eTask, 0, Action::eSendTaskOffer, State::eTaskOffered, nullptr},
          {Ev::e3000, 0, Action::eSendNothingPending, State::eNothingPending, nullptr},
          {Ev::e3000, 0, Action::eWaitForTask, State::eNothingPending, nullptr}},
         {"pending Phone " + kFailed + " 1/1"}},
        {"a task that could not be prepared is dropped",
         {false, {}, 0},
         {},
         {{Ev::eTask, 0, Action::eSendNothingPending, State::eNothingPending, nullptr}},
         {"msg STR_PENDING_FILE_FAILED  Phone"}},
        {"a task of empty folders is dropped",
         {true, {}, 3},
         {},
         {{Ev::eTask, 0, Action::eSendNothingPending, State::eNothingPending, nullptr}},
         {"msg STR_PENDING_FILE_FAILED  Phone"}},
        {"what a folder held that cannot be sent counts as failed",
         {true, {L"a.jpg"}, 2},
         {},
         {{Ev::eTask, 0, Action::eSendTaskOffer, State::eTaskOffered, nullptr},
          {Ev::e3000, 0, Action::eSendFileOffer, State::eFileOffered, L"a.jpg"},
          {Ev::e3001, 0, Action::eSendFile, State::eFileSent, nullptr},
          {Ev::e3000, 0, Action::eSendNothingPending, State::eNothingPending, nullptr},
          {Ev::e3000, 0, Action::eWaitForTask, State::eNothingPending, nullptr}},
         {"pending Phone " + kFailed + " 3/2"}},
        {"a 3000 while a file is offered ends the connection",
         kTwo,
         {},
         {{Ev::eTask, 0, Action::eSendTaskOffer, State::eTaskOffered, nullptr},
          {Ev::e3000, 0, Action::eSendFileOffer, State::eFileOffered, L"a.jpg"},
          {Ev::e3000, 0, Action::eEnd, State::eFileOffered, nullptr},
          {Ev::eConnectionEnds, 0, Action::eEnd, State::eFileOffered, nullptr}},
         {"pending Phone " + kLost + " 2/2"}},
        {"a 3001 while nothing is offered ends the connection",
         {},
         {},
         {{Ev::eNoTask, 0, Action::eSendNothingPending, State::eNothingPending, nullptr},
          {Ev::e3001, 0, Action::eEnd, State::eNothingPending, nullptr},
          {Ev::eConnectionEnds, 0, Action::eEnd, State::eNothingPending, nullptr}},
         {}},
        {"an answer before any request ends the connection",
         {},
         {},
         {{Ev::e3000, 0, Action::eEnd, State::eNothingAsked, nullptr}},
         {}},
        {"the connection ends after a file arrived",
         kThree,
         {},
         {{Ev::eTask, 0, Action::eSendTaskOffer, State::eTaskOffered, nullptr},
          {Ev::e3000, 0, Action::eSendFileOffer, State::eFileOffered, L"a.jpg"},
          {Ev::e3001, 0, Action::eSendFile, State::eFileSent, nullptr},
          {Ev::e3000, 0, Action::eSendFileOffer, State::eFileOffered, L"b.jpg"},
          {Ev::eConnectionEnds, 0, Action::eEnd, State::eFileOffered, nullptr}},
         {"pending Phone " + kLost + " 3/2"}},
        {"the socket fails while the file is sent",
         kTwo,
         {},
         {{Ev::eTask, 0, Action::eSendTaskOffer, State::eTaskOffered, nullptr},
          {Ev::e3000, 0, Action::eSendFileOffer, State::eFileOffered, L"a.jpg"},
          {Ev::e3001, 0, Action::eSendFile, State::eFileSent, nullptr},
          {Ev::eSocketFailed, 0, Action::eEnd, State::eFileSent, nullptr},
          {Ev::eConnectionEnds, 0, Action::eEnd, State::eFileSent, nullptr}},
         {"pending Phone " + kLost + " 2/2"}},
        {"the file cannot be read whole",
         kTwo,
         {},
         {{Ev::eTask, 0, Action::eSendTaskOffer, State::eTaskOffered, nullptr},
          {Ev::e3000, 0, Action::eSendFileOffer, State::eFileOffered, L"a.jpg"},
          {Ev::e3001, 0, Action::eSendFile, State::eFileSent, nullptr},
          {Ev::eFileNotSent, 0, Action::eEnd, State::eFileSent, nullptr}},
         {"pending Phone " + kFailed + " 2/2"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        m_events.Clear();
        // The sizing callback refuses paths in gone, which the dialogue counts as failed and
        // skips. Otherwise it fills in the transfer name and a size of 1.
        CPendingPushDialogue dialogue(
            m_name, m_device,
            [&c](CPendingFileIntentRequest& request, const PendingPath& file) {
                if (c.gone.count(file.fullPath) != 0) {
                    return false;
                }
                request.name = file.transferName;
                request.size = 1;
                return true;
            });
        (void)dialogue.FinishTask();  // as the connection begins after its authorisation
        // Steps run in order on one dialogue. After each, the returned action and state are
        // checked, and for an offer also the name sent and the full path behind it.
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            // ConnectionEnds returns nothing, so eConnectionEnds steps keep this eEnd, which is
            // what they expect.
            Action action = Action::eEnd;
            switch (step.event) {
                case Ev::eNoTask:
                    action = dialogue.NoTask();
                    break;
                case Ev::eTask:
                    action = dialogue.TaskArrived(Prepared(c.task));
                    break;
                case Ev::e3000:
                    action = dialogue.OnStandardResponse(step.code);
                    break;
                case Ev::e3001:
                    action = dialogue.OnIntentResponse(step.code);
                    break;
                case Ev::eFileNotSent:
                    // false means the file could not be read whole, reported at once with kFailed.
                    // For true, the socket failed, and the single kLost report is there by the
                    // time the connection ends.
                    action = dialogue.FileNotSent(false);
                    break;
                case Ev::eSocketFailed:
                    action = dialogue.FileNotSent(true);
                    break;
                case Ev::eConnectionEnds:
                    dialogue.ConnectionEnds();
                    break;
            }
            EXPECT_EQ(step.action, action);
            EXPECT_EQ(step.state, dialogue.GetState());
            if (step.offered != nullptr) {
                // FileOffer().name is the transfer name from the callback; CurrentFile is the full
                // path behind it.
                EXPECT_EQ(step.offered, dialogue.FileOffer().name);
                EXPECT_EQ(L"/home/me/" + std::wstring(step.offered), dialogue.CurrentFile());
            }
        }
        // Each case must leave exactly its own report lines, since the recorder is cleared when
        // the case starts.
        EXPECT_EQ(c.calls, m_events.Calls());
    }
}

// The device's offer carries the prepared count, size and folder flag, while TaskTotal adds
// leftOut: 2 files + 1 left out = 3, with 1 failed from the start. Two FinishTask calls give one
// report, after which both figures are 0.
TEST_F(PendingPushDialogueTest, TaskOfferCarriesThePreparedFiguresAndTheFailuresCountOnce) {
    CPendingPushDialogue dialogue(m_name, m_device,
                                  [](CPendingFileIntentRequest& request, const PendingPath& file) {
                                      request.name = file.transferName;
                                      // Sets no size; only the task offer's own figures are
                                      // checked here.
                                      return true;
                                  });
    PreparedPendingTask task = Prepared({true, {L"a.jpg", L"b.jpg"}, 1});
    task.offer.size = 6;
    task.offer.hasFolder = true;
    ASSERT_EQ(Action::eSendTaskOffer, dialogue.TaskArrived(task));
    EXPECT_EQ(2, dialogue.TaskOffer().count);
    EXPECT_EQ(6u, dialogue.TaskOffer().size);
    EXPECT_TRUE(dialogue.TaskOffer().hasFolder);
    // The user's figures hold the entry the device is never offered.
    EXPECT_EQ(3, dialogue.TaskTotal());
    EXPECT_EQ(1, dialogue.TaskFailed());
    // A finished task is reported once, then the figures start afresh.
    (void)dialogue.FinishTask();
    (void)dialogue.FinishTask();
    EXPECT_EQ((std::vector<std::string>{"pending Phone " + kFailed + " 3/1"}), m_events.Calls());
    EXPECT_EQ(0, dialogue.TaskTotal());
    EXPECT_EQ(0, dialogue.TaskFailed());
}

// Two answers out of turn: a 3000 while offer 2009 waits, and a 3001 after 2011 was sent for
// nothing pending. Each ends the dialogue and logs one line naming the outstanding command.
TEST_F(PendingPushDialogueTest, AnAnswerOutOfTurnNamesTheRequestOutstanding) {
    struct Case {
        const char* name;
        bool offerAFile;  // 2009 outstanding, else 2011
        bool intentResponse;  // 3001, else 3000
        std::string line;
    };
    const Case kCases[] = {
        {"3000 to an offer", true, false,
         " ProcessPendingResponse. Incorrect response for last command. 2009"},
        {"3001 to 2011", false, true,
         " SendPendingFiles. Incorrect response for last command. 2011"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CPendingPushDialogue dialogue(
            m_name, m_device, [](CPendingFileIntentRequest&, const PendingPath&) { return true; });
        if (c.offerAFile) {
            ASSERT_EQ(Action::eSendTaskOffer,
                      dialogue.TaskArrived(Prepared({true, {L"a.jpg"}, 0})));
            // The 3000 to the task offer leaves a file offered, so 2009 is outstanding.
            ASSERT_EQ(Action::eSendFileOffer, dialogue.OnStandardResponse(0));
        } else {
            // NoTask sends 2011, so that command is outstanding.
            ASSERT_EQ(Action::eSendNothingPending, dialogue.NoTask());
        }
        // Lines are counted before and after because the log may already hold the same line from
        // other cases. m_name in front ties the line to this dialogue.
        const size_t before = test_support::CountLogLinesContaining(m_name + c.line);
        const Action action =
            c.intentResponse ? dialogue.OnIntentResponse(0) : dialogue.OnStandardResponse(0);
        EXPECT_EQ(Action::eEnd, action);
        EXPECT_EQ(before + 1, test_support::CountLogLinesContaining(m_name + c.line));
    }
}

}  // namespace
}  // namespace server_test
