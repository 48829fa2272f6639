// "vortan-sync send" as a user runs it: against the application folder of
// a server that has paired a phone, with the server stopped so the task
// file stays for the test to read; and end to end, with the server running
// and the phone receiving what was sent.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <map>
#include <sstream>

#include "app/EndToEndSupport.h"
#include "support/ServerProcess.h"

namespace {

namespace fs = boost::filesystem;

constexpr char kPhoneMac[] = "02:00:00:00:5E:01";

struct SendResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs "vortan-sync send ARGS..." in `workingFolder` with the application
// folder `home`; bounded to ten seconds.
SendResult RunSend(const std::string& home, const std::string& workingFolder,
                   const std::vector<std::string>& args) {
    // Each stream gets its own pipe so the child's stdout and stderr can be told apart in the
    // result.
    int outPipe[2];
    int errPipe[2];
    SendResult result;
    // O_CLOEXEC keeps these pipe ends out of the executed program; the copies dup2 makes onto
    // descriptors 1 and 2 do not carry the flag, so only those survive execv. A pipe failure
    // returns exitCode -1 without starting anything.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        return result;
    }
    // The program path is looked up before fork, so the child only uses what the parent already
    // computed.
    const std::string program = test_support::VortanSyncProgram();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        ::setenv("VORTAN_SYNC_HOME", home.c_str(), 1);
        // Exit 126 marks a working folder the child could not enter, and 127 a program execv could
        // not start. A test that expects 0, 1 or 2 then fails on its exit code.
        if (::chdir(workingFolder.c_str()) != 0) {
            ::_exit(126);
        }
        // argv becomes "vortan-sync", "send", the caller's args, then the null terminator execv
        // needs. The c_str pointers stay valid because `args` outlives the call.
        std::vector<char*> argv{const_cast<char*>("vortan-sync"), const_cast<char*>("send")};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // Both pipes are drained in the same loop, so a child writing much to one stream cannot block
    // while the other is being read.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    // The bound is 1000 polls of at most 10 ms each, about ten seconds when the child is silent.
    // The loop ends early once both pipes reach end of file.
    for (int turn = 0; open > 0 && turn < 1000; ++turn) {
        if (::poll(fds, 2, 10) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP is accepted as well as POLLIN, so a closed pipe is read once more and
            // returns 0, which marks that stream finished.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[4096];
                const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
                if (count <= 0) {
                    ::close(fds[i].fd);
                    // A negative fd makes poll ignore this entry from then on.
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(count));
                }
            }
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal reports -1, which matches no exit code the tests expect.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Returns the text of every file in home's Pending folder, or an empty list when that folder does
// not exist. The tests compare against at most one entry, so the unspecified directory order does
// not matter.
std::vector<std::string> TaskFiles(const std::string& home) {
    std::vector<std::string> contents;
    const fs::path pending = fs::path(home) / "Pending";
    if (!fs::is_directory(pending)) {
        return contents;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(pending)) {
        contents.push_back(end_to_end::ReadFile(entry.path()));
    }
    return contents;
}

class SendCommand : public ::testing::Test {
protected:
    void SetUp() override {
        home = end_to_end::MakeHome("send home");
        test_support::CServerProcess server;
        // SetUp starts a real server on a free loopback port, pairs one phone under kPhoneMac as
        // "Phone", and stops the server again. The application folder then records a known device,
        // and no running server takes the task files.
        ASSERT_TRUE(server.Start(home, test_support::FreeLoopbackPort()));
        end_to_end::CDeviceTestClient phone;
        ASSERT_EQ(0, end_to_end::Pair(phone, server.Port(), L"Phone", kPhoneMac, server.Pin()));
        phone.Close();
        ASSERT_EQ(0, server.Terminate(15000));
        // Items are created under work/: a file a.jpg and an empty folder Trip. The tests name
        // them relative to this working folder.
        work = home + "work/";
        fs::create_directories(work + "Trip");
        std::ofstream(work + "a.jpg") << "picture";
    }

    std::string home;
    std::string work;
};

TEST_F(SendCommand, QueuesAbsolutePathsForTheKnownDeviceAndNamesTheUnknown) {
    const SendResult sent = RunSend(
        home, work, {"--device", kPhoneMac, "--device", "02:00:00:00:5E:99", "a.jpg", "./Trip/"});
    // Exit 0 even though one device is unknown: at least one named device is known, and that
    // device gets the task.
    EXPECT_EQ(0, sent.exitCode) << sent.err;
    EXPECT_NE(std::string::npos, sent.err.find("device 02:00:00:00:5E:99 is not known"))
        << sent.err;
    // The count is of items named on the command line, a.jpg and ./Trip/, not of the files inside
    // them.
    EXPECT_NE(std::string::npos, sent.out.find("Queued 2 item(s) for Phone.")) << sent.out;
    // It says what becomes of them: only a connected app receives them.
    EXPECT_NE(std::string::npos,
              sent.out.find("The running server sends them to each of these devices whose app "
                            "is connected now, and reports the others as not connected"))
        << sent.out;
    // canonical resolves symlinks in the path, as the command did when it made each item absolute.
    // "./Trip/" is expected as base + "/Trip", without the "./" or the trailing slash.
    const std::string base = fs::canonical(work).string();
    // One task file: the device MACs one per line, a "==" line, then the absolute item paths one
    // per line.
    EXPECT_EQ(std::vector<std::string>{std::string(kPhoneMac) + "\n==\n" + base + "/a.jpg\n" +
                                       base + "/Trip\n"},
              TaskFiles(home));
}

TEST_F(SendCommand, TakesTheMacInAnyLetterCaseOrTheDevicesName) {
    // "ip link" prints MACs in lower case; the task carries the paired form,
    // the one the server compares with the connected devices.
    struct Case {
        const char* name;
        const char* device;
    };
    const Case kCases[] = {
        {"the MAC in lower case", "02:00:00:00:5e:01"},
        {"the device's name", "Phone"},
    };
    const std::string base = fs::canonical(work).string();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Pending is emptied before each case, so TaskFiles sees only the file that case wrote.
        fs::remove_all(home + "Pending");
        const SendResult sent = RunSend(home, work, {"--device", c.device, "a.jpg"});
        EXPECT_EQ(0, sent.exitCode) << sent.err;
        EXPECT_NE(std::string::npos, sent.out.find("Queued 1 item(s) for Phone.")) << sent.out;
        EXPECT_EQ(std::vector<std::string>{std::string(kPhoneMac) + "\n==\n" + base + "/a.jpg\n"},
                  TaskFiles(home));
    }
    // A name is matched as written.
    const SendResult sent = RunSend(home, work, {"--device", "phone", "a.jpg"});
    // Exit 1 because MACs are compared without regard to letter case, but device names are not.
    EXPECT_EQ(1, sent.exitCode);
    EXPECT_NE(std::string::npos, sent.err.find("device phone is not known")) << sent.err;
}

TEST_F(SendCommand, WithoutADeviceNamesThePairedOnes) {
    const SendResult listed = RunSend(home, work, {});
    EXPECT_EQ(0, listed.exitCode) << listed.err;
    EXPECT_NE(std::string::npos,
              listed.out.find("Paired devices:\n  Phone (MAC " + std::string(kPhoneMac) + ")\n"))
        << listed.out;
    // Items without a device: the list, and nothing queued.
    const SendResult items = RunSend(home, work, {"a.jpg"});
    // Exit 2 here, and 1 for the refusals below: in these cases a missing part of the command line
    // gives 2, and content the command refuses gives 1.
    EXPECT_EQ(2, items.exitCode);
    EXPECT_NE(std::string::npos, items.out.find("Phone (MAC ")) << items.out;
    EXPECT_NE(std::string::npos, items.err.find("nothing was queued")) << items.err;
    // The device list is printed to stdout even on this failure, yet no task file is written.
    EXPECT_TRUE(TaskFiles(home).empty());
}

// Without the server's folder (a user's own that scripts/run chose, say)
// nothing is made, and the reply says how to name the right one.
TEST(SendCommandWithoutItsFolder, SaysHowToNameTheServersFolderAndMakesNone) {
    const std::string missing = ApplicationFolder() + "no such home/";
    // Removed first so the folder is absent even if an earlier run made it.
    fs::remove_all(missing);
    // "/" is an existing folder, so the missing application folder is the only thing to refuse.
    const SendResult sent = RunSend(missing, ApplicationFolder(), {"--device", "Phone", "/"});
    EXPECT_EQ(1, sent.exitCode);
    EXPECT_NE(std::string::npos, sent.err.find("no application folder at " + missing)) << sent.err;
    EXPECT_NE(std::string::npos, sent.err.find("VORTAN_SYNC_HOME")) << sent.err;
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(SendCommand, RefusesTheWholeTaskBeforeWritingAnything) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    };
    const Case kCases[] = {
        {"a missing item", {"--device", kPhoneMac, "a.jpg", "no such.jpg"}, 1,
         "no such file or folder: no such.jpg"},
        {"only unknown devices", {"--device", "02:00:00:00:5E:99", "a.jpg"}, 1,
         "no known device"},
        {"no device", {"a.jpg"}, 2, "name a device with --device"},
        {"no item", {"--device", kPhoneMac}, 2, "at least one file or folder"},
        {"an unknown option", {"--device", kPhoneMac, "--fast", "a.jpg"}, 2, "unknown option"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Every case must leave Pending empty, even a case whose arguments are partly valid, such
        // as a known device with one missing item.
        const SendResult sent = RunSend(home, work, c.args);
        EXPECT_EQ(c.exitCode, sent.exitCode);
        EXPECT_NE(std::string::npos, sent.err.find(c.says)) << sent.err;
        EXPECT_TRUE(TaskFiles(home).empty());
    }
}

TEST_F(SendCommand, AnItemTheTaskFileCannotCarryIsNamed) {
    // The name contains "==", the text of the task file's separator line, and the command refuses
    // it by name.
    std::ofstream(work + "odd==name.jpg") << "picture";
    const SendResult sent = RunSend(home, work, {"--device", kPhoneMac, "odd==name.jpg"});
    EXPECT_EQ(1, sent.exitCode);
    EXPECT_NE(std::string::npos, sent.err.find("odd==name.jpg")) << sent.err;
    EXPECT_TRUE(TaskFiles(home).empty());
}

}  // namespace

namespace {

// Builds the phone's reply: the XML declaration, then a StandardResponse carrying `code`.
std::string StandardAnswer(int code) {
    return std::string(end_to_end::kDeclaration) + "<Root><StandardResponse code=\"" +
           std::to_string(code) + "\"/></Root>";
}

// Reads one attribute of one element from a server message's XML body.
std::string Attribute(const end_to_end::DeviceMessage& message, const char* element,
                      const char* name) {
    return end_to_end::CDeviceTestClient::ReadAttribute(message.body, element, name);
}

// What "Send to device" is for, on a machine without a display: the server
// runs headless, the phone waits on its pending-push connection, "vortan-sync
// send" names a file and a folder, and every byte arrives at the phone.
TEST(SendCommandEndToEnd, TheFileAndTheFolderArriveAtTheWaitingPhone) {
    const std::string home = end_to_end::MakeHome("send push home");
    const std::string work = home + "work/";
    fs::create_directories(work + "Trip/Day 1");
    const std::string photo = end_to_end::Pattern(3 * 1024 * 1024 + 5, 1);  // several pieces
    std::ofstream(work + "a.jpg", std::ios::binary) << photo;
    std::ofstream(work + "Trip/Day 1/b.jpg", std::ios::binary) << "bravo";

    test_support::CServerProcess server;
    ASSERT_TRUE(server.Start(home, test_support::FreeLoopbackPort()));
    {
        end_to_end::CDeviceTestClient pairing;
        ASSERT_EQ(0, end_to_end::Pair(pairing, server.Port(), L"Phone", kPhoneMac, server.Pin()));
    }
    // The server may wait some seconds before it says "nothing pending".
    end_to_end::CDeviceTestClient phone(20000);
    ASSERT_EQ(0, end_to_end::Pair(phone, server.Port(), L"Phone", kPhoneMac, server.Pin(),
                                  eConnPending));

    const SendResult sent = RunSend(home, work, {"--device", kPhoneMac, "a.jpg", "Trip"});
    ASSERT_EQ(0, sent.exitCode) << sent.err;

    end_to_end::DeviceMessage message;
    ASSERT_TRUE(phone.ReadReply(&message));
    // Up to five "nothing pending" messages are answered with code 0 before the task intent must
    // arrive. This allows for a server that polls before the command's task file appears.
    for (int waits = 0; message.commandId == eNotPendingTasks && waits < 5; ++waits) {
        ASSERT_TRUE(phone.Send(eStandardResponse, StandardAnswer(0)));
        ASSERT_TRUE(phone.ReadReply(&message));
    }
    ASSERT_EQ(ePendingTaskIntent, message.commandId) << message.body;
    // count is 2, the same number of files the loop below receives: a.jpg and Trip/Day 1/b.jpg.
    EXPECT_EQ("2", Attribute(message, "PendingTaskIntent", "count"));
    ASSERT_TRUE(phone.Send(eStandardResponse, StandardAnswer(0)));

    // Keyed by transfer name, so the test does not depend on which file arrives first.
    std::map<std::string, std::string> arrived;  // transfer name -> bytes
    for (int file = 0; file < 2; ++file) {
        ASSERT_TRUE(phone.ReadReply(&message));
        ASSERT_EQ(ePendingFileIntent, message.commandId) << message.body;
        const std::string name = Attribute(message, "PendingFileIntent", "name");
        ASSERT_TRUE(phone.Send(ePendingIntentResponse,
                               std::string(end_to_end::kDeclaration) +
                                   "<Root><PendingIntentResp lrb=\"0\"/><StandardResponse "
                                   "code=\"0\"/></Root>"));
        ASSERT_TRUE(phone.ReadReply(&message));
        ASSERT_EQ(eSendPendingFile, message.commandId) << message.body;
        // The file's bytes follow the message raw; packetsize says how many to read.
        const std::vector<char> bytes =
            phone.ReadRaw(std::stoull(Attribute(message, "TransferInfoExt", "packetsize")));
        arrived[name].assign(bytes.begin(), bytes.end());
        EXPECT_EQ(end_to_end::Digest(arrived[name]), Attribute(message, "TransferInfoExt", "hash"))
            << name;
        ASSERT_TRUE(phone.Send(eStandardResponse, StandardAnswer(0)));
    }
    EXPECT_EQ(2u, arrived.size());
    EXPECT_TRUE(arrived["a.jpg"] == photo);
    // A folder's files arrive named by their path from the folder's parent, here "Trip/Day
    // 1/b.jpg".
    EXPECT_EQ("bravo", arrived["Trip/Day 1/b.jpg"]);
    ASSERT_TRUE(phone.ReadReply(&message));
    // Once both files are acknowledged, the server reports nothing pending, so the task was not
    // sent twice.
    EXPECT_EQ(eNotPendingTasks, message.commandId);
    phone.Close();
    EXPECT_EQ(0, server.Terminate(15000));
}

}  // namespace
