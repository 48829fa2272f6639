// The pending push end to end: task files written as the application writes
// them, the running core's pending-file thread, and a test device on a
// pending-push connection that answers the dialogue and checks every name,
// size, digest and byte it is sent.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/AppPaths.h"
#include "foundation/OrvessaCrossPlatform.h"
#include "foundation/ResultCodes.h"
#include "foundation/Sha256.h"
#include "protocol/CommandId.h"
#include "server/ConnectionTestSupport.h"
#include "server/PendingTaskFile.h"
#include "server/ServerCoreTestSupport.h"
#include "support/Deadline.h"
#include "support/LoopbackSockets.h"

namespace connection_test {
namespace {

namespace fs = boost::filesystem;
using test_support::CDeviceTestClient;
using test_support::DeviceMessage;
using Clock = std::chrono::steady_clock;

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

std::string StandardAnswer(int code) {
    return std::string(kDeclaration) + "<Root><StandardResponse code=\"" + std::to_string(code) +
           "\"/></Root>";
}

std::string OfferAnswer(int code) {
    return std::string(kDeclaration) +
           "<Root><PendingIntentResp lrb=\"0\"/><StandardResponse code=\"" + std::to_string(code) +
           "\"/></Root>";
}

std::string Attribute(const DeviceMessage& message, const char* element, const char* name) {
    return CDeviceTestClient::ReadAttribute(message.body, element, name);
}

// One file as the device saw it: the offer (2009), then the header (2013)
// and the bytes behind it.
struct ArrivedFile {
    std::string offeredName;
    std::string offeredSize;
    std::string headerName;
    std::string headerSize;
    std::string headerHash;
    int headerRequestId = -1;
    std::string bytes;
};

class PendingPushTest : public CoreConnectionTest {
protected:
    void SetUp() override {
        // Before the listener starts the pending-file thread, so even its
        // first pause is short.
        CServerCore::Instance()->SetPendingTaskWaitMilliseconds(400);
        CServerCore::Instance()->SetPendingPollIntervalMilliseconds(50);
        fs::remove_all(PendingFolderPath());
        CoreConnectionTest::SetUp();
        EventDispatcher::Instance()->setHandler(&m_events);
        m_files = fs::path(ApplicationFolder()) / "to send";
        fs::remove_all(m_files);
        fs::create_directories(m_files);
    }

    fs::path Write(const std::string& relative, const std::string& bytes) {
        const fs::path file = m_files / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file.string(), std::ios::binary) << bytes;
        return file;
    }

    static void Queue(const std::vector<std::string>& macs, const std::vector<std::string>& paths) {
        std::string error;
        ASSERT_TRUE(WritePendingTaskFile(macs, paths, error)) << error;
    }

    // The next message from the server that is not a ping.
    static DeviceMessage Next(CDeviceTestClient& device) {
        DeviceMessage message;
        EXPECT_TRUE(device.ReadReply(&message));
        return message;
    }

    static void Answer(CDeviceTestClient& device, int code) {
        ASSERT_TRUE(device.Send(eStandardResponse, StandardAnswer(code)));
    }

    // The first message after a task was queued that is not "nothing
    // pending": on a busy machine the wait may run out before the task file
    // is read, and that 2011 is answered as the device answers it.
    static DeviceMessage NextTask(CDeviceTestClient& device) {
        DeviceMessage message = Next(device);
        for (int waits = 0; message.commandId == eNotPendingTasks && waits < 10; ++waits) {
            EXPECT_TRUE(device.Send(eStandardResponse, StandardAnswer(0)));
            message = Next(device);
        }
        return message;
    }

    static void AnswerOffer(CDeviceTestClient& device, int code) {
        ASSERT_TRUE(device.Send(ePendingIntentResponse, OfferAnswer(code)));
    }

    // Reads the offer of one file, accepts it, reads the file and answers
    // its transfer with `result`.
    static void ReceiveOne(CDeviceTestClient& device, ArrivedFile* file, int result = 0) {
        const DeviceMessage offer = Next(device);
        ASSERT_EQ(ePendingFileIntent, offer.commandId) << offer.body;
        EXPECT_EQ(device.LastRequestId(), offer.requestId);
        file->offeredName = Attribute(offer, "PendingFileIntent", "name");
        file->offeredSize = Attribute(offer, "PendingFileIntent", "size");
        ASSERT_NO_FATAL_FAILURE(AnswerOffer(device, 0));
        const DeviceMessage header = Next(device);
        ASSERT_EQ(eSendPendingFile, header.commandId) << header.body;
        file->headerRequestId = header.requestId;
        file->headerName = Attribute(header, "TransferInfoExt", "name");
        file->headerSize = Attribute(header, "TransferInfoExt", "packetsize");
        file->headerHash = Attribute(header, "TransferInfoExt", "hash");
        const std::vector<char> bytes = device.ReadRaw(std::stoull(file->headerSize));
        file->bytes.assign(bytes.begin(), bytes.end());
        ASSERT_NO_FATAL_FAILURE(Answer(device, result));
    }

    // Waits (bounded) until the receiver has recorded `count` calls.
    std::vector<std::string> WaitForCalls(size_t count, int milliseconds = 3000) {
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(test_support::DeadlineMs(milliseconds));
        while (m_events.Calls().size() < count && Clock::now() < deadline) {
            OrvessaSleep(10);
        }
        return m_events.Calls();
    }

    // Waits (bounded) until a pending-push connection waits for a task.
    bool WaitUntilAConnectionWaits() const {
        const Clock::time_point deadline =
            Clock::now() + test_support::Deadline(std::chrono::seconds(10));
        while (m_core->PendingWaiters() == 0) {
            if (Clock::now() >= deadline) {
                return false;
            }
            OrvessaSleep(10);
        }
        return true;
    }

    // Waits (bounded) until the "Pending" folder holds exactly `names`.
    static bool WaitForPendingFolder(std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        const Clock::time_point deadline =
            Clock::now() + test_support::Deadline(std::chrono::seconds(3));
        for (;;) {
            std::vector<std::string> present;
            boost::system::error_code error;
            for (fs::directory_iterator it(PendingFolderPath(), error), end; !error && it != end;
                 it.increment(error)) {
                present.push_back(it->path().filename().string());
            }
            std::sort(present.begin(), present.end());
            if (present == names) {
                return true;
            }
            if (Clock::now() >= deadline) {
                return false;
            }
            OrvessaSleep(10);
        }
    }

    // Authorises `device` as the pending-push device `mac` and pushes it a
    // file far larger than the socket buffers hold, of which it takes the
    // first bytes and then nothing more: the server's send is stuck.
    void StartPushThatStalls(CDeviceTestClient& device, const std::string& mac) {
        const fs::path large = Write("large.bin", std::string(32 * 1024 * 1024, 'L'));
        ConnectAndAuthorise(device, eConnPending, L"Pad", mac);
        ASSERT_NO_FATAL_FAILURE(Queue({mac}, {large.string()}));
        ASSERT_EQ(ePendingTaskIntent, NextTask(device).commandId);
        ASSERT_NO_FATAL_FAILURE(Answer(device, 0));
        ASSERT_EQ(ePendingFileIntent, Next(device).commandId);
        ASSERT_NO_FATAL_FAILURE(AnswerOffer(device, 0));
        ASSERT_EQ(eSendPendingFile, Next(device).commandId);
        ASSERT_FALSE(device.ReadRaw(16).empty());
    }

    server_test::CRecordingHandler m_events;
    fs::path m_files;
};

TEST_F(PendingPushTest, SendsALoneFileAndAFolderUnderTheirTransferNames) {
    const std::string big(3 * 1024 * 1024 + 17, 'b');  // more than one 2 MiB piece
    const fs::path lone = Write("a.jpg", "alpha");
    Write("Pictures/2014/b.jpg", big);
    Write("Pictures/c.txt", "");
    Write("Other/d.txt", "delta");
    fs::create_directories(m_files / "Pictures" / "empty");
    // A linked folder or file is sent under the link's name.
    fs::create_directory_symlink(m_files / "Other", m_files / "Pictures" / "shared");
    fs::create_symlink(lone, m_files / "Pictures" / "linked.jpg");

    CDeviceTestClient device;
    ConnectAndAuthorise(device, eConnPending, L"Pad", "pa:d1");
    ASSERT_NO_FATAL_FAILURE(
        Queue({"pa:d1"}, {lone.string(), (m_files / "Pictures").string() + "/"}));

    const DeviceMessage task = NextTask(device);
    ASSERT_EQ(ePendingTaskIntent, task.commandId) << task.body;
    EXPECT_EQ(device.LastRequestId(), task.requestId);
    EXPECT_EQ("5", Attribute(task, "PendingTaskIntent", "count"));
    EXPECT_EQ(std::to_string(5 + big.size() + 0 + 5 + 5),
              Attribute(task, "PendingTaskIntent", "size"));
    EXPECT_EQ("true", Attribute(task, "PendingTaskIntent", "hasFolder"));
    ASSERT_NO_FATAL_FAILURE(Answer(device, 0));

    struct Expected {
        const char* transferName;
        const char* fileName;
        std::string bytes;
    };
    const Expected kFiles[] = {
        {"a.jpg", "a.jpg", "alpha"},
        {"Pictures/2014/b.jpg", "b.jpg", big},
        {"Pictures/c.txt", "c.txt", ""},
        {"Pictures/linked.jpg", "linked.jpg", "alpha"},
        {"Pictures/shared/d.txt", "d.txt", "delta"},
    };
    for (const Expected& expected : kFiles) {
        SCOPED_TRACE(expected.transferName);
        ArrivedFile file;
        ASSERT_NO_FATAL_FAILURE(ReceiveOne(device, &file));
        EXPECT_EQ(expected.transferName, file.offeredName);
        EXPECT_EQ(std::to_string(expected.bytes.size()), file.offeredSize);
        EXPECT_EQ(expected.fileName, file.headerName);
        EXPECT_EQ(std::to_string(expected.bytes.size()), file.headerSize);
        EXPECT_EQ(0, file.headerRequestId);
        EXPECT_EQ(Sha256Hex(expected.bytes.data(), expected.bytes.size()), file.headerHash);
        EXPECT_TRUE(file.bytes == expected.bytes);
    }
    const DeviceMessage done = Next(device);
    EXPECT_EQ(eNotPendingTasks, done.commandId);
    ASSERT_NO_FATAL_FAILURE(Answer(device, 0));
    // A task without failures raises nothing, and its file is gone.
    EXPECT_EQ(eNotPendingTasks, Next(device).commandId);
    EXPECT_TRUE(m_events.Calls().empty());
    EXPECT_TRUE(WaitForPendingFolder({}));
}

TEST_F(PendingPushTest, WhatASentFolderHoldsThatCannotBeSentIsCountedAsFailed) {
    Write("Mixed/a.jpg", "alpha");
    Write("Mixed/deeper/b.jpg", "beta");
    Write("Mixed/bad \xFF name.jpg", "not UTF-8");
    Write("Mixed/\xC3\x28 folder/inside.jpg", "below a name that is not UTF-8");
    const fs::path folder = m_files / "Mixed";
    ASSERT_EQ(0, ::mkfifo((folder / "pipe").c_str(), 0600));
    fs::create_symlink(m_files / "missing", folder / "dangling");
    fs::create_directory_symlink(folder, folder / "deeper" / "loop");
    const size_t before = test_support::CountLogLinesContaining("Pending files: left out");

    CDeviceTestClient device;
    ConnectAndAuthorise(device, eConnPending, L"Pad", "pa:dc");
    ASSERT_NO_FATAL_FAILURE(Queue({"pa:dc"}, {folder.string()}));
    const DeviceMessage task = NextTask(device);
    ASSERT_EQ(ePendingTaskIntent, task.commandId) << task.body;
    // The device is offered only what can be sent.
    EXPECT_EQ("2", Attribute(task, "PendingTaskIntent", "count"));
    EXPECT_EQ("9", Attribute(task, "PendingTaskIntent", "size"));
    ASSERT_NO_FATAL_FAILURE(Answer(device, 0));
    std::vector<std::string> offered;
    for (int i = 0; i < 2; ++i) {
        ArrivedFile file;
        ASSERT_NO_FATAL_FAILURE(ReceiveOne(device, &file));
        offered.push_back(file.offeredName);
    }
    EXPECT_EQ((std::vector<std::string>{"Mixed/a.jpg", "Mixed/deeper/b.jpg"}), offered);
    ASSERT_EQ(eNotPendingTasks, Next(device).commandId);
    ASSERT_NO_FATAL_FAILURE(Answer(device, 0));
    // Two sent of seven: the pipe, the dangling link, the link back up and
    // the two files whose paths are not UTF-8 count as failed, code 1.
    EXPECT_EQ((std::vector<std::string>{"pending Pad 1 7/5"}), WaitForCalls(1));
    EXPECT_EQ(before + 5, test_support::CountLogLinesContaining("Pending files: left out"));

    // A task the device refuses whole counts nothing, what it left out
    // included.
    m_events.Clear();
    ASSERT_NO_FATAL_FAILURE(Queue({"pa:dc"}, {folder.string()}));
    ASSERT_EQ(ePendingTaskIntent, NextTask(device).commandId);
    ASSERT_NO_FATAL_FAILURE(Answer(device, 5));
    EXPECT_EQ(eNotPendingTasks, Next(device).commandId);
    ASSERT_NO_FATAL_FAILURE(Answer(device, 0));
    EXPECT_EQ(eNotPendingTasks, Next(device).commandId);
    EXPECT_EQ((std::vector<std::string>{"msg  Pad"}), m_events.Calls());
}

TEST_F(PendingPushTest, RefusedMissingAndFailedFilesAreCountedInOneEvent) {
    const fs::path first = Write("1.jpg", "one");
    const fs::path second = Write("2.jpg", "two");
    const fs::path third = Write("3.jpg", "three");
    const fs::path fourth = Write("4.jpg", "four");
    CDeviceTestClient device;
    ConnectAndAuthorise(device, eConnPending, L"Pad", "pa:d2");
    ASSERT_NO_FATAL_FAILURE(
        Queue({"pa:d2"}, {first.string(), second.string(), third.string(), fourth.string()}));
    ASSERT_EQ(ePendingTaskIntent, NextTask(device).commandId);
    ASSERT_NO_FATAL_FAILURE(Answer(device, 0));

    ArrivedFile arrived;
    ASSERT_NO_FATAL_FAILURE(ReceiveOne(device, &arrived));
    // The device refuses the second; the third is gone before its turn.
    DeviceMessage offer = Next(device);
    ASSERT_EQ(ePendingFileIntent, offer.commandId);
    EXPECT_EQ("2.jpg", Attribute(offer, "PendingFileIntent", "name"));
    fs::remove(third);
    ASSERT_NO_FATAL_FAILURE(AnswerOffer(device, 7));
    // The fourth arrives but the device reports it failed.
    ASSERT_NO_FATAL_FAILURE(ReceiveOne(device, &arrived, result::kChecksumMismatch));
    EXPECT_EQ("4.jpg", arrived.offeredName);

    ASSERT_EQ(eNotPendingTasks, Next(device).commandId);
    EXPECT_TRUE(m_events.Calls().empty()) << "reported only when the device has answered";
    ASSERT_NO_FATAL_FAILURE(Answer(device, 0));
    EXPECT_EQ((std::vector<std::string>{"pending Pad 7 1 1004 4/3"}), WaitForCalls(1));
}

TEST_F(PendingPushTest, DeviceOutOfSpaceOnAnOfferFailsTheRestOfTheTask) {
    std::vector<std::string> paths;
    for (const char* name : {"x.jpg", "y.jpg", "z.jpg"}) {
        paths.push_back(Write(name, name).string());
    }
    CDeviceTestClient device;
    ConnectAndAuthorise(device, eConnPending, L"Pad", "pa:d3");
    ASSERT_NO_FATAL_FAILURE(Queue({"pa:d3"}, paths));
    ASSERT_EQ(ePendingTaskIntent, NextTask(device).commandId);
    ASSERT_NO_FATAL_FAILURE(Answer(device, 0));
    ASSERT_EQ(ePendingFileIntent, Next(device).commandId);
    ASSERT_NO_FATAL_FAILURE(AnswerOffer(device, result::kNotEnoughSpace));
    // Straight to the next task's wait: nothing more is offered.
    EXPECT_EQ((std::vector<std::string>{"pending Pad 1006 3/3"}), WaitForCalls(1));
    EXPECT_EQ(eNotPendingTasks, Next(device).commandId);
}

TEST_F(PendingPushTest, ARefusedTaskTellsTheUserAndCountsNothing) {
    struct Case {
        int code;
        const char* message;
    };
    const Case kCases[] = {
        {result::kNotEnoughSpace, "msg STR_PENDING_TASK_FAILED_FREE_SPACE Pad"},
        {5, "msg  Pad"},
    };
    CDeviceTestClient device;
    ConnectAndAuthorise(device, eConnPending, L"Pad", "pa:d4");
    const fs::path file = Write("refused.jpg", "r");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.code);
        m_events.Clear();
        ASSERT_NO_FATAL_FAILURE(Queue({"pa:d4"}, {file.string()}));
        ASSERT_EQ(ePendingTaskIntent, NextTask(device).commandId);
        ASSERT_NO_FATAL_FAILURE(Answer(device, c.code));
        EXPECT_EQ(eNotPendingTasks, Next(device).commandId);
        EXPECT_EQ((std::vector<std::string>{c.message}), m_events.Calls());
        ASSERT_NO_FATAL_FAILURE(Answer(device, 0));
    }
}

TEST_F(PendingPushTest, ATaskThatCannotBePreparedIsDropped) {
    // Long enough that the "nothing pending" read below is the dropped
    // task's, not the wait's.
    m_core->SetPendingTaskWaitMilliseconds(4000);
    CDeviceTestClient device;
    ConnectAndAuthorise(device, eConnPending, L"Pad", "pa:d5");
    ASSERT_NO_FATAL_FAILURE(Queue({"pa:d5"}, {(m_files / "no such file.jpg").string()}));
    EXPECT_EQ(eNotPendingTasks, Next(device).commandId);
    EXPECT_EQ((std::vector<std::string>{"msg STR_PENDING_FILE_FAILED  Pad"}), WaitForCalls(1));
    EXPECT_LE(1u, test_support::CountLogLinesContaining(" Can't send task."));
}

TEST_F(PendingPushTest, NothingPendingIsSaidAfterTheWaitAndATaskEndsTheWaitAtOnce) {
    CDeviceTestClient device;
    const Clock::time_point start = Clock::now();
    ConnectAndAuthorise(device, eConnPending, L"Pad", "pa:d6");
    EXPECT_EQ(eNotPendingTasks, Next(device).commandId);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(350));

    // A wait long enough for a slow build to hand the task over well
    // inside it: only a device left to wait it out takes longer.
    constexpr uint32_t kLongWaitMs = test_support::DeadlineMs(8000);
    m_core->SetPendingTaskWaitMilliseconds(kLongWaitMs);
    ASSERT_NO_FATAL_FAILURE(Answer(device, 0));
    ASSERT_TRUE(WaitUntilAConnectionWaits());
    const Clock::time_point queued = Clock::now();
    ASSERT_NO_FATAL_FAILURE(Queue({"pa:d6"}, {Write("soon.jpg", "s").string()}));
    EXPECT_EQ(ePendingTaskIntent, Next(device).commandId);
    EXPECT_LT(Clock::now() - queued, std::chrono::milliseconds(kLongWaitMs * 3 / 4));
}

TEST_F(PendingPushTest, OfflineDevicesAreReportedAndTheTaskFileIsDeleted) {
    {
        CDeviceTestClient laptop;
        ConnectAndAuthorise(laptop, eConnSync, L"Laptop", "of:f1");
    }
    CDeviceTestClient device;
    ConnectAndAuthorise(device, eConnPending, L"Pad", "pa:d7");
    ASSERT_NO_FATAL_FAILURE(
        Queue({"of:f1", "pa:d7", "un:known"}, {Write("both.jpg", "b").string()}));
    EXPECT_EQ(ePendingTaskIntent, NextTask(device).commandId);
    EXPECT_EQ((std::vector<std::string>{"msg STR_PENDING_FILES_DEVICE_OFFLINE Laptop",
                                        "msg STR_PENDING_FILES_DEVICE_OFFLINE unknownDevice"}),
              WaitForCalls(2));
    EXPECT_EQ(
        1u, test_support::CountLogLinesContaining("Can't send file(s). Device Laptop is offline"));
    EXPECT_TRUE(WaitForPendingFolder({}));
}

TEST_F(PendingPushTest, TaskFilesThatCannotBeTrustedOrReadAreNotPushed) {
    const std::string content = "pa:d8\n==\n" + Write("secret.txt", "s").string() + "\n";
    const fs::path outside = Write("elsewhere.dat", content);
    fs::create_directories(PendingFolderPath());
    const fs::path pending(PendingFolderPath());
    fs::create_symlink(outside, pending / "link.dat");
    // Only root can give a file to another user.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        std::ofstream((pending / "foreign.dat").string()) << content;
        ASSERT_EQ(0, ::chown((pending / "foreign.dat").c_str(), 65534, 65534));
    }
    std::ofstream((pending / "broken.dat").string()) << "pa:d8\n/no/separator\n";
    std::ofstream((pending / "notes.txt").string()) << content;
    fs::create_directories(pending / "folder.dat");

    // What is not a task file stays; the rest is removed unread.
    ASSERT_TRUE(WaitForPendingFolder({"notes.txt", "folder.dat"}));
    EXPECT_EQ(asRoot ? 2u : 1u, test_support::CountLogLinesContaining("Refused queue task file"));
    EXPECT_EQ(1u, test_support::CountLogLinesContaining("Can't parse queue task file."));
    EXPECT_TRUE(fs::exists(outside)) << "the link's target is not the server's to delete";

    CDeviceTestClient device;
    ConnectAndAuthorise(device, eConnPending, L"Pad", "pa:d8");
    EXPECT_EQ(eNotPendingTasks, Next(device).commandId);
    EXPECT_TRUE(m_events.Calls().empty());
}

TEST_F(PendingPushTest, AnswersOutOfTurnEndTheConnection) {
    struct Case {
        const char* name;
        bool answerOfferWithStandard;  // else a 3001 while nothing is offered
        const char* logged;
    };
    const Case kCases[] = {
        {"3000 to an offer", true,
         " ProcessPendingResponse. Incorrect response for last command. 2009"},
        {"3001 to nothing pending", false,
         " SendPendingFiles. Incorrect response for last command. 2011"},
    };
    int device = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string mac = "ou:t" + std::to_string(device);
        CDeviceTestClient client;
        ConnectAndAuthorise(client, eConnPending, L"Pad " + std::to_wstring(device++), mac);
        if (c.answerOfferWithStandard) {
            ASSERT_NO_FATAL_FAILURE(Queue({mac}, {Write("turn.jpg", "t").string()}));
            ASSERT_EQ(ePendingTaskIntent, NextTask(client).commandId);
            ASSERT_NO_FATAL_FAILURE(Answer(client, 0));
            ASSERT_EQ(ePendingFileIntent, Next(client).commandId);
            ASSERT_NO_FATAL_FAILURE(Answer(client, 0));
        } else {
            ASSERT_EQ(eNotPendingTasks, Next(client).commandId);
            ASSERT_NO_FATAL_FAILURE(AnswerOffer(client, 0));
        }
        EXPECT_TRUE(client.WaitForServerClose(3000));
        EXPECT_EQ(1u, test_support::CountLogLinesContaining(c.logged));
    }
}

TEST_F(PendingPushTest, AnAcceptedFileThatCannotBeOpenedEndsTheTaskAndTheConnection) {
    const fs::path first = Write("vanishing.jpg", "v");
    const fs::path second = Write("waiting.jpg", "w");
    CDeviceTestClient device;
    ConnectAndAuthorise(device, eConnPending, L"Pad", "pa:d9");
    ASSERT_NO_FATAL_FAILURE(Queue({"pa:d9"}, {first.string(), second.string()}));
    ASSERT_EQ(ePendingTaskIntent, NextTask(device).commandId);
    ASSERT_NO_FATAL_FAILURE(Answer(device, 0));
    ASSERT_EQ(ePendingFileIntent, Next(device).commandId);
    fs::remove(first);
    ASSERT_NO_FATAL_FAILURE(AnswerOffer(device, 0));
    // Nothing but the close: the device was promised 2013 and its bytes.
    DeviceMessage message;
    EXPECT_FALSE(device.ReadReply(&message)) << message.commandId;
    EXPECT_TRUE(device.WaitForServerClose(3000));
    EXPECT_EQ((std::vector<std::string>{"pending Pad 1 2/2"}), WaitForCalls(1));
}

TEST_F(PendingPushTest, StopEndsAPushToADeviceThatStoppedReading) {
    // The device reads a little of the file and then nothing more.
    CDeviceTestClient device(20000);
    ASSERT_NO_FATAL_FAILURE(StartPushThatStalls(device, "pa:da"));
    OrvessaSleep(300);

    const Clock::time_point start = Clock::now();
    m_core->StopServer();
    EXPECT_LT(Clock::now() - start,
              std::chrono::milliseconds(ConnectionTimeouts().stallMilliseconds));
    EXPECT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(1000)));
    EXPECT_EQ((std::vector<std::string>{"pending Pad 1005 1/1"}), WaitForCalls(1));
}

TEST_F(PendingPushTest, APushWhoseDeviceStopsTakingBytesEndsWithinTwentySecondsAndTheTaskBehindItIsReported) {
    const fs::path behind = Write("behind.jpg", "second task");
    // The device takes a little of the file, then its link goes silent.
    CDeviceTestClient device(30000);
    ASSERT_NO_FATAL_FAILURE(StartPushThatStalls(device, "pa:dc"));
    const Clock::time_point silent = Clock::now();
    // A second task reaches the server while the first one is stuck.
    ASSERT_NO_FATAL_FAILURE(Queue({"pa:dc"}, {behind.string()}));
    ASSERT_TRUE(WaitForPendingFolder({}));

    ASSERT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(40000)));
    const double seconds = std::chrono::duration<double>(Clock::now() - silent).count();
    std::printf("[ figure ] a push to a device that stopped taking bytes ended %.1f s later\n",
                seconds);
    EXPECT_LT(seconds, 20.0);
    // The file in flight failed as a lost connection, and the task that
    // never left the queue is named, with its device.
    EXPECT_EQ((std::vector<std::string>{"pending Pad 1005 1/1",
                                        "msg STR_PENDING_FILES_CONNECTION_LOST Pad " +
                                            behind.string()}),
              WaitForCalls(2));
    EXPECT_EQ(1u, test_support::CountLogLinesContaining(
                      "the connection was lost before the task was taken. Not sent: " +
                      behind.string()));
    EXPECT_FALSE(m_core->IsDeviceInPendingList("pa:dc"));
}

TEST_F(PendingPushTest, StopDoesNotWaitOutTheWaitForATask) {
    m_core->SetPendingTaskWaitMilliseconds(CServerCore::kDefaultPendingTaskWaitMs);
    CDeviceTestClient device;
    ConnectAndAuthorise(device, eConnPending, L"Pad", "pa:db");
    ASSERT_TRUE(WaitUntilAConnectionWaits());
    const Clock::time_point start = Clock::now();
    m_core->StopServer();
    // Well short of the wait it must not wait out.
    EXPECT_LT(Clock::now() - start,
              std::chrono::milliseconds(CServerCore::kDefaultPendingTaskWaitMs * 3 / 4));
    EXPECT_TRUE(device.WaitForServerClose(1000));
    EXPECT_FALSE(m_core->IsDeviceInPendingList("pa:db"));
}

}  // namespace
}  // namespace connection_test
