// Download speed of a stored file (command 1502, the file itself) from the
// real server on loopback, beside a plain TCP sender that sends the same
// file's bytes in the same 2 MiB pieces to the same receiver code, once
// without and once with a SHA-256 pass over the file first (the server
// hashes every file before its header). Prints MB/s and the ratios; the
// best of three passes counts.
//
// Usage: bench_download [megabytes]   (default 512)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/AppPaths.h"
#include "foundation/CVRSettings.h"
#include "foundation/Sha256.h"
#include "foundation/TextHelpers.h"
#include "foundation/UniqueFd.h"
#include "protocol/CommandId.h"
#include "server/CServerCore.h"
#include "server/ConnType.h"
#include "store/CFileSurveyor.h"
#include "support/DeviceTestClient.h"
#include "support/LoopbackSockets.h"
#include "support/StorageFolder.h"

namespace fs = boost::filesystem;
using test_support::CDeviceTestClient;
using test_support::DeviceMessage;

namespace {

constexpr size_t kPiece = 2097152;
constexpr int kPasses = 3;
const char kMac[] = "02:be:0c:00:00:01";

// Reads exactly `bytes` from `fd` into one reused buffer; false on EOF/error.
bool Drain(int fd, unsigned long long bytes) {
    static std::vector<char> buffer(kPiece);
    while (bytes > 0) {
        const ssize_t got = ::recv(fd, buffer.data(),
                                   static_cast<size_t>(std::min<unsigned long long>(buffer.size(), bytes)), 0);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes -= static_cast<unsigned long long>(got);
    }
    return true;
}

bool SendAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
        if (sent <= 0) {
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

// The plain pair: a listener thread sends the file in pieces after an
// optional digest pass; the main thread drains it. Seconds, or -1.
double PlainTransfer(const fs::path& file, unsigned long long size, bool hashFirst) {
    sockaddr_in address{};
    const utils::CUniqueFd listener = test_support::ListenOnLoopback(&address);
    if (!listener.IsValid()) {
        return -1;
    }
    std::thread sender([&] {
        utils::CUniqueFd peer(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        utils::CUniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        std::vector<char> piece(kPiece);
        if (hashFirst) {
            sha256_context context;
            sha256_starts(&context);
            ssize_t got;
            while ((got = ::read(in.Get(), piece.data(), piece.size())) > 0) {
                sha256_update(&context, reinterpret_cast<const uint8_t*>(piece.data()),
                              static_cast<uint64_t>(got));
            }
            uint8_t digest[32];
            sha256_finish(&context, digest);
            (void)::lseek(in.Get(), 0, SEEK_SET);
        }
        ssize_t got;
        while ((got = ::read(in.Get(), piece.data(), piece.size())) > 0) {
            if (!SendAll(peer.Get(), piece.data(), static_cast<size_t>(got))) {
                break;
            }
        }
    });
    utils::CUniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto start = std::chrono::steady_clock::now();
    bool ok = ::connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
              Drain(client.Get(), size);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    sender.join();
    return ok ? elapsed.count() : -1;
}

// One 1502 of the whole file through the real server. Seconds, or -1.
double ServerTransfer(CDeviceTestClient& device, unsigned long long size) {
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root><FileExt ownermac=\"" +
        std::string(kMac) +
        "\" relativepath=\"big.mp4\" filetype=\"4\" lastreceivedbyte=\"0\"/>"
        "<FileScaleType type=\"2\"/></Root>";
    const auto start = std::chrono::steady_clock::now();
    DeviceMessage reply;
    if (!device.Request(eGetMediaFile, body, &reply) || reply.code != 0 ||
        CDeviceTestClient::ReadAttribute(reply.body, "TransferInfo", "packetsize") !=
            std::to_string(size) ||
        !Drain(device.GetSocket(), size)) {
        return -1;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

double Best(const std::function<double()>& once) {
    double best = -1;
    for (int pass = 0; pass < kPasses; ++pass) {
        const double seconds = once();
        if (seconds < 0) {
            return -1;
        }
        if (best < 0 || seconds < best) {
            best = seconds;
        }
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned long long megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
    const unsigned long long size = megabytes * 1024 * 1024;

    char pattern[] = "/tmp/vortan sync bench XXXXXX";
    const char* home = ::mkdtemp(pattern);
    if (home == nullptr) {
        return 2;
    }
    ::setenv("VORTAN_SYNC_HOME", home, 1);
    int status = 0;
    {
        if (!CVRSettings::Initialize(utf8_to_utf16(GenerateLocalFileFullName("config.cfg")))) {
            std::fprintf(stderr, "settings could not be opened\n");
            return 1;
        }
        const fs::path storage = fs::path(home) / "storage";
        if (!test_support::UseNewStorageFolder(storage)) {
            return 1;
        }

        CServerCore* core = CServerCore::Instance();
        core->SetListenOnLoopbackOnly(true);
        if (!core->Run() || !core->WaitForListener(5000)) {
            std::fprintf(stderr, "the server did not start\n");
            return 1;
        }
        if (core->GetServerState() == eServerStopped) {
            (void)core->EnableMediaSync(true);
        }
        CDeviceTestClient device(60000);
        DeviceMessage reply;
        if (!device.Connect(static_cast<uint16_t>(core->GetBoundPort())) ||
            !device.Handshake(eConnBrowse, &reply) || reply.code != 0 ||
            !device.Authorise(L"Bench", kMac, core->GetPINCode(), &reply) || reply.code != 0) {
            std::fprintf(stderr, "the bench device could not pair\n");
            return 1;
        }

        const fs::path file = storage / "Bench" / "Video" / "big.mp4";
        fs::create_directories(file.parent_path());
        {
            std::ofstream out(file.string(), std::ios::binary);
            std::vector<char> piece(kPiece);
            for (size_t i = 0; i < piece.size(); ++i) {
                piece[i] = static_cast<char>(i * 131 + i / 4099);
            }
            for (unsigned long long written = 0; written < size; written += piece.size()) {
                out.write(piece.data(),
                          static_cast<std::streamsize>(std::min<unsigned long long>(piece.size(), size - written)));
            }
        }

        const double server = Best([&] { return ServerTransfer(device, size); });
        const double plain = Best([&] { return PlainTransfer(file, size, false); });
        const double hashed = Best([&] { return PlainTransfer(file, size, true); });
        if (server < 0 || plain < 0 || hashed < 0) {
            std::fprintf(stderr, "a transfer failed\n");
            status = 1;
        } else {
            const double mb = static_cast<double>(size) / 1e6;
            std::printf("file of %llu MiB, best of %d passes\n", megabytes, kPasses);
            std::printf("server 1502 (digest + send)   %9.1f MB/s\n", mb / server);
            std::printf("plain TCP send                %9.1f MB/s  (server/plain %.2f)\n",
                        mb / plain, plain / server);
            std::printf("plain TCP digest + send       %9.1f MB/s  (server/plain %.2f)\n",
                        mb / hashed, hashed / server);
        }
        device.Close();
        core->StopListener();
        core->StopServer();
    }
    boost::system::error_code ignored;
    fs::remove_all(home, ignored);
    return status;
}
