// Download speed of a stored file (command 1502, the file itself) from the
// real server on loopback, beside a plain TCP sender that sends the same
// file's bytes in the same 2 MiB pieces to the same receiver code, once
// without and once with a SHA-256 pass over the file first (the server
// hashed a file without a digest in the hash cache before its header, and
// keeps that digest). Prints MB/s and the ratios; the best of three passes
// counts, and the first pass (whose digest is read from the file) is shown
// apart. A fetch from an offset near the end times its header: the first
// one of a file placed by hand, and one whose digest the cache holds,
// against a plain read of the bytes it sends.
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
#include <algorithm>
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

// One 1502 of `name` from `offset` through the real server. Seconds to the
// last byte, or -1; `header` gets the seconds to the reply's header.
double ServerTransfer(CDeviceTestClient& device, unsigned long long size,
                      unsigned long long offset = 0, const std::string& name = "big.mp4",
                      double* header = nullptr) {
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root><FileExt ownermac=\"" +
        std::string(kMac) + "\" relativepath=\"" + name +
        "\" filetype=\"4\" lastreceivedbyte=\"" + std::to_string(offset) +
        "\"/><FileScaleType type=\"2\"/></Root>";
    const auto start = std::chrono::steady_clock::now();
    DeviceMessage reply;
    if (!device.Request(eGetMediaFile, body, &reply) || reply.code != 0 ||
        CDeviceTestClient::ReadAttribute(reply.body, "TransferInfo", "packetsize") !=
            std::to_string(size - offset)) {
        std::fprintf(stderr, "1502 of %s from %llu: code %d, %s\n", name.c_str(), offset,
                     reply.code, reply.body.c_str());
        return -1;
    }
    if (header != nullptr) {
        *header = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (!Drain(device.GetSocket(), size - offset)) {
        return -1;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

// A plain read of the last `bytes` of `file`: seconds, or -1.
double PlainReadOfTail(const fs::path& file, unsigned long long size, unsigned long long bytes) {
    const auto start = std::chrono::steady_clock::now();
    utils::CUniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.IsValid()) {
        return -1;
    }
    std::vector<char> piece(kPiece);
    unsigned long long done = 0;
    while (done < bytes) {
        const ssize_t got = ::pread(in.Get(), piece.data(), piece.size(),
                                    static_cast<off_t>(size - bytes + done));
        if (got <= 0) {
            return -1;
        }
        done += static_cast<unsigned long long>(got);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

        const double first = ServerTransfer(device, size);
        const double server = Best([&] { return ServerTransfer(device, size); });
        // The last 64 MiB of a second copy, placed by hand: the first fetch
        // reads the whole file for its digest, the next ones do not. Before
        // the plain senders, whose passes would leave this connection
        // silent past the server's limit.
        const fs::path copy = file.parent_path() / "copy.mp4";
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
        const unsigned long long tail = std::min<unsigned long long>(size, 64ULL << 20);
        double firstHeader = -1;
        double cachedHeader = -1;
        const bool fetched =
            ServerTransfer(device, size, size - tail, "copy.mp4", &firstHeader) >= 0 &&
            ServerTransfer(device, size, size - tail, "copy.mp4", &cachedHeader) >= 0;
        const double plainTail = PlainReadOfTail(copy, size, tail);
        const double plain = Best([&] { return PlainTransfer(file, size, false); });
        const double hashed = Best([&] { return PlainTransfer(file, size, true); });
        if (first < 0 || server < 0 || plain < 0 || hashed < 0) {
            std::fprintf(stderr, "a transfer failed\n");
            status = 1;
        } else {
            const double mb = static_cast<double>(size) / 1e6;
            std::printf("file of %llu MiB, best of %d passes\n", megabytes, kPasses);
            std::printf("server 1502, first (digest + send) %9.1f MB/s\n", mb / first);
            std::printf("server 1502 (digest from the cache) %9.1f MB/s\n", mb / server);
            std::printf("plain TCP send                %9.1f MB/s  (server/plain %.2f)\n",
                        mb / plain, plain / server);
            std::printf("plain TCP digest + send       %9.1f MB/s  (server/plain %.2f)\n",
                        mb / hashed, hashed / server);
        }
        if (fetched && plainTail >= 0) {
            std::printf("1502 of the last %llu MiB: header after %.3f s the first time (the "
                        "file read for its digest), %.4f s with the digest in the cache; a "
                        "plain read of those bytes %.3f s\n",
                        tail >> 20, firstHeader, cachedHeader, plainTail);
        } else {
            std::fprintf(stderr, "a fetch from an offset failed\n");
            status = 1;
        }
        device.Close();
        core->StopListener();
        core->StopServer();
    }
    boost::system::error_code ignored;
    fs::remove_all(home, ignored);
    return status;
}
