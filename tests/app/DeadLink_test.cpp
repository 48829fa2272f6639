// Phones whose Wi-Fi dies in the middle of a transfer, against the running
// vortan-sync executable: the link goes silent (no FIN, no RST: nftables
// drops every packet of the phone's address, in a network namespace of the
// test's own) during an upload, a download and a push. Measured: how long
// the server takes to give the silent connection up, and how long a phone
// that comes straight back from another address waits to be let in. Needs
// root (the namespace and nftables); skipped otherwise.

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "foundation/ResultCodes.h"
#include "server/PendingTaskFile.h"
#include "support/ServerProcess.h"

namespace dead_link {
namespace {

using namespace end_to_end;
using test_support::CServerProcess;
using Clock = std::chrono::steady_clock;

constexpr size_t kLargeFile = 32 * 1024 * 1024;  // far more than socket buffers hold
constexpr size_t kUploadedBeforeSilence = 256 * 1024;
constexpr double kLetBackWithinSeconds = 20.0;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `body` on a thread of its own in a new network namespace with its
// loopback up and an nftables table "deadlink" whose input chain drops
// what Silence adds. Everything the body starts (the server process, its
// sockets, further threads) lives in that namespace, which ends with them.
// Empty when it ran; else why it could not.
std::string RunInOwnNetwork(const std::function<void()>& body) {
    std::string why;
    std::thread runner([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            why = "no network namespace of its own (unshare)";
            return;
        }
        if (std::system("ip link set lo up") != 0 ||
            std::system("nft 'add table ip deadlink; add chain ip deadlink in "
                        "{ type filter hook input priority 0; policy accept; }'") != 0) {
            why = "the namespace's loopback or nftables could not be set up";
            return;
        }
        body();
    });
    runner.join();
    return why;
}

// From now on nothing reaches `address` or comes from it: its link is dead.
bool Silence(const std::string& address) {
    const std::string command = "nft 'add rule ip deadlink in ip saddr " + address +
                                " drop; add rule ip deadlink in ip daddr " + address + " drop'";
    return std::system(command.c_str()) == 0;
}

size_t CountInLog(const std::string& home, const std::string& needle) {
    std::ifstream in(home + "VOZorerAvodAra.log");
    size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        count += line.find(needle) != std::string::npos ? 1 : 0;
    }
    return count;
}

// True when some file below `folder` holds exactly `bytes` bytes.
bool HoldsFileOf(const fs::path& folder, uintmax_t bytes) {
    boost::system::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        boost::system::error_code sizeError;
        if (fs::is_regular_file(it->path(), sizeError) &&
            fs::file_size(it->path(), sizeError) == bytes && !sizeError) {
            return true;
        }
    }
    return false;
}

std::string StandardAnswer(int code) {
    return std::string(kDeclaration) + "<Root><StandardResponse code=\"" + std::to_string(code) +
           "\"/></Root>";
}

// One phone and the transfer its link dies in.
struct Transfer {
    const char* what;
    int type;           // the connection it runs on
    const char* suffix; // that connection's log name suffix
    std::wstring name;
    std::string mac;
};

const Transfer kTransfers[] = {
    {"upload", eConnSync, "-SY", L"Upload phone", "02:00:00:00:40:01"},
    {"download (1502)", eConnBrowse, "-BR", L"Download phone", "02:00:00:00:40:02"},
    {"push (2013)", eConnPending, "-PE", L"Push phone", "02:00:00:00:40:03"},
};

class DeadLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "a network namespace with nftables rules needs root";
        }
        ASSERT_TRUE(fs::exists(test_support::VortanSyncProgram()))
            << "build the vortan-sync target first";
    }

    // Pairs every phone, and stores the file the download phone fetches.
    void Prepare(const std::string& home) {
        for (const Transfer& transfer : kTransfers) {
            CDeviceTestClient pairing;
            ASSERT_EQ(0, Pair(pairing, m_server.Port(), transfer.name, transfer.mac,
                              m_server.Pin()));
        }
        const fs::path photos = Storage(home) / "Download phone" / "Photo";
        fs::create_directories(photos);
        std::ofstream(photos / "large.jpg", std::ios::binary) << Pattern(kLargeFile, 2);
        std::ofstream(home + "to push.bin", std::ios::binary) << Pattern(kLargeFile, 3);
    }

    // Starts `transfer` from `source` on `phone` and returns once its bytes
    // flow (the server is in the middle of it); false when a step failed.
    bool Begin(const Transfer& transfer, const std::string& home, const std::string& source,
               CDeviceTestClient& phone, int round) {
        if (Pair(phone, m_server.Port(), transfer.name, transfer.mac, std::string(),
                 transfer.type, source) != 0) {
            return false;
        }
        DeviceMessage reply;
        if (transfer.type == eConnSync) {
            const std::string name = "IMG_" + std::to_string(round) + ".JPG";
            // A size of each round's own, so the wait below sees this one.
            const std::string bytes =
                Pattern(kUploadedBeforeSilence * static_cast<size_t>(round), 10 + round);
            if (!phone.Send(eRecvMediaFile,
                            TransferBody(name, kPhotoFile, std::to_string(kLargeFile),
                                         std::string(64, 'a'), 0)) ||
                !phone.SendRaw(bytes.data(), bytes.size())) {
                return false;
            }
            // Silenced only once the server holds what was sent.
            return Eventually([&] { return HoldsFileOf(Storage(home), bytes.size()); }, 10000);
        }
        if (transfer.type == eConnBrowse) {
            const std::string body = std::string(kDeclaration) + "<Root><FileExt ownermac=\"" +
                                     transfer.mac +
                                     "\" relativepath=\"large.jpg\" filetype=\"1\" lastmoddate=\"" +
                                     kDate +
                                     "\" lastreceivedbyte=\"0\"/><FileScaleType type=\"2\"/></Root>";
            return phone.Request(eGetMediaFile, body, &reply) && reply.code == 0 &&
                   phone.ReadRaw(4096).size() == 4096;
        }
        std::string content;
        std::string error;
        if (!FormatPendingTask({transfer.mac}, {home + "to push.bin"}, content, error)) {
            return false;
        }
        const std::string task = home + "Pending/round " + std::to_string(round);
        fs::create_directories(home + "Pending");
        std::ofstream(task + ".part", std::ios::binary) << content;
        fs::rename(task + ".part", task + ".dat");
        for (int answered = 0; answered < 5; ++answered) {
            if (!phone.ReadReply(&reply)) {
                return false;
            }
            if (reply.commandId == ePendingTaskIntent || reply.commandId == eNotPendingTasks) {
                if (!phone.Send(eStandardResponse, StandardAnswer(0))) {
                    return false;
                }
                continue;
            }
            if (reply.commandId == ePendingFileIntent) {
                if (!phone.Send(ePendingIntentResponse,
                                std::string(kDeclaration) +
                                    "<Root><PendingIntentResp lrb=\"0\"/><StandardResponse "
                                    "code=\"0\"/></Root>")) {
                    return false;
                }
                continue;
            }
            return reply.commandId == eSendPendingFile && phone.ReadRaw(4096).size() == 4096;
        }
        return false;
    }

    CServerProcess m_server;
};

TEST_F(DeadLinkTest, ASilentTransferIsGivenUpAndItsPhoneLetBackWithinTwentySeconds) {
    const std::string why = RunInOwnNetwork([&] {
        const std::string home = MakeHome("dead link");
        ASSERT_TRUE(m_server.Start(home, test_support::FreeLoopbackPort()));
        ASSERT_NO_FATAL_FAILURE(Prepare(home));

        // Round 1: the links die and nobody comes back; how long the server
        // holds each silent connection. Round 2: each phone comes straight
        // back from another address; how long it waits to be let in.
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            std::vector<std::thread> lanes;
            std::vector<double> seconds(std::size(kTransfers), -1);
            for (size_t i = 0; i < std::size(kTransfers); ++i) {
                lanes.emplace_back([&, i] {
                    const Transfer& transfer = kTransfers[i];
                    const std::string source =
                        "127.0.40." + std::to_string(10 * round + static_cast<int>(i));
                    const std::string disconnected =
                        std::string(transfer.suffix) + " CLIENT DISCONNECTED";
                    CDeviceTestClient phone(30000);
                    if (!Begin(transfer, home, source, phone, round)) {
                        ADD_FAILURE() << transfer.what << ": the transfer did not begin";
                        return;
                    }
                    const size_t before = CountInLog(home, disconnected);
                    if (!Silence(source)) {
                        ADD_FAILURE() << "nftables refused the rule for " << source;
                        return;
                    }
                    const Clock::time_point silent = Clock::now();
                    if (round == 1) {
                        if (Eventually([&] { return CountInLog(home, disconnected) > before; },
                                       60000)) {
                            seconds[i] = SecondsSince(silent);
                        }
                        return;
                    }
                    const std::string back = "127.0.41." + std::to_string(1 + i);
                    while (SecondsSince(silent) < 60) {
                        CDeviceTestClient again;
                        if (Pair(again, m_server.Port(), transfer.name, transfer.mac,
                                 std::string(), transfer.type, back) == 0) {
                            seconds[i] = SecondsSince(silent);
                            return;
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(250));
                    }
                });
            }
            for (std::thread& lane : lanes) {
                lane.join();
            }
            for (size_t i = 0; i < std::size(kTransfers); ++i) {
                std::printf("[ figure ] %s over a dead link: %s %.1f s after the link died\n",
                            kTransfers[i].what,
                            round == 1 ? "the server gave the connection up"
                                       : "the phone coming straight back was let in",
                            seconds[i]);
                EXPECT_GE(seconds[i], 0) << kTransfers[i].what;
                EXPECT_LT(seconds[i], kLetBackWithinSeconds) << kTransfers[i].what;
            }
        }
        // The upload resumes where the bytes the server holds end.
        CDeviceTestClient phone;
        ASSERT_EQ(0, PairAgain(phone, m_server.Port(), kTransfers[0].name, kTransfers[0].mac,
                               std::string()));
        EXPECT_EQ(static_cast<long long>(2 * kUploadedBeforeSilence),
                  ReportedOffset(phone, "IMG_2.JPG", kPhotoFile));
        EXPECT_TRUE(m_server.IsRunning());
    });
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
}

}  // namespace
}  // namespace dead_link
