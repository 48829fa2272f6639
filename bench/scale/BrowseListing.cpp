// Section "browse-listing": one browse list (1501) of a device folder of N
// files from the real vortan-sync on loopback, asked twice (the first
// listing reports every file as new and writes the device's browsed-files
// registry; the second finds nothing changed). For each: the time from the
// request to the last byte of the reply, the server's peak resident size
// over what it held just before, and what it keeps once the reply is sent
// (its idle size is taken after it gave back what its start left free, see
// SettleServer). Beside it, a baseline doing the same work plainly in a process of
// its own: the folder walked, each file's digest looked up in a map, the
// entries sorted newest first and the same reply bytes written to a socket.
//
// The files are empty (a million files of any size would fill the disk)
// and their digests are in "hashes.cfg" before the server starts, as the
// uploads that stored them would have left them.

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/filesystem.hpp>

#include "ScaleSections.h"
#include "ScaleSupport.h"
#include "ServerRuns.h"
#include "app/EndToEndSupport.h"
#include "foundation/Sha256.h"
#include "foundation/TextHelpers.h"
#include "protocol/CommandId.h"
#include "protocol/FrameHeader.h"
#include "server/ConnType.h"
#include "support/DeviceTestClient.h"
#include "support/LoopbackSockets.h"
#include "support/ServerProcess.h"

namespace fs = boost::filesystem;

namespace scale_bench {
namespace {

const char kDeviceName[] = "Phone";
const char kDeviceMac[] = "02:00:00:00:31:01";
// Files per folder, as a phone's camera folders hold them.
constexpr size_t kFilesPerFolder = 1000;
// The first file's last-write time; each next file is a few seconds newer,
// some share a second with the one before.
constexpr std::time_t kFirstTime = 1600000000;

struct StoredFile {
    std::string relative;  // below the category folder
    std::time_t time;
    std::string digest;
};

std::string FolderName(size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "DCIM/%03zuAPPLE", 100 + index / kFilesPerFolder);
    return name;
}

std::string FileName(size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%07zu.JPG", index);
    return name;
}

// A digest per file, distinct, as uploads would have recorded it.
std::string FakeDigest(size_t index) {
    const std::string seed = "file " + std::to_string(index);
    return Sha256Hex(seed.data(), seed.size());
}

// Makes the N empty files below `photo` and returns what the baseline and
// the hash cache need of them.
std::vector<StoredFile> MakeFiles(const fs::path& photo, size_t count) {
    std::vector<StoredFile> files;
    files.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const std::string folder = FolderName(i);
        if (i % kFilesPerFolder == 0) {
            fs::create_directories(photo / folder);
        }
        StoredFile file;
        file.relative = folder + "/" + FileName(i);
        file.time = kFirstTime + static_cast<std::time_t>(i * 3 - (i % 7 == 0 ? 3 : 0));
        file.digest = FakeDigest(i);
        const std::string full = (photo / file.relative).string();
        const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror(full.c_str());
            std::exit(1);
        }
        const struct timespec times[2] = {{file.time, 0}, {file.time, 0}};
        (void)::futimens(fd, times);
        ::close(fd);
        files.push_back(std::move(file));
    }
    return files;
}

// "hashes.cfg" as the server writes it, with every file's digest.
void WriteListedDigests(const std::string& home, const std::vector<StoredFile>& files) {
    std::ofstream out(home + "hashes.cfg", std::ios::binary);
    out << end_to_end::kDeclaration << "<Root><Device mac=\"" << kDeviceMac << "\">";
    for (const StoredFile& file : files) {
        out << "<File path=\"Photo/" << file.relative << "\" hash=\"" << file.digest << "\"/>";
    }
    out << "</Device></Root>";
}

std::string ListRequest() {
    return std::string(end_to_end::kDeclaration) + "<Root><FileListInfo mac=\"" + kDeviceMac +
           "\" filetypes=\"1\"/></Root>";
}

struct ListingFigures {
    double seconds = 0;
    // Over the resident size just before the request.
    long peakKib = 0;
    long keptKib = 0;
    bool registryWritten = false;
    std::string body;
};

// The registry file's identity: it is replaced whole when written.
std::string RegistryStamp(const fs::path& registry) {
    struct stat info {};
    if (::stat(registry.c_str(), &info) != 0) {
        return "none";
    }
    return std::to_string(info.st_ino) + "." + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec);
}

// One reply read as a device would read it, whatever its size (the test
// client refuses bodies beyond the largest request, and parses what it
// reads): pings skipped, the body kept as it came. Its code is read from
// the StandardResponse at its start; -1 when none came.
int ReadWholeReply(test_support::CDeviceTestClient& device, std::string& body) {
    for (;;) {
        const std::vector<char> header = device.ReadRaw(kFrameHeaderSize);
        if (header.size() != kFrameHeaderSize) {
            return -1;
        }
        const FrameHeader decoded = DecodeFrameHeader(header.data());
        body.clear();
        while (body.size() < static_cast<size_t>(decoded.bodyLength)) {
            const std::vector<char> piece = device.ReadRaw(
                std::min<size_t>(16 * 1024 * 1024, decoded.bodyLength - body.size()));
            if (piece.empty()) {
                return -1;
            }
            body.append(piece.data(), piece.size());
        }
        if (decoded.commandId == ePing) {
            continue;
        }
        const size_t code = body.find("code=\"");
        return code == std::string::npos || code > 256 ? -1 : std::atoi(body.c_str() + code + 6);
    }
}

ListingFigures ListOnce(test_support::CServerProcess& server,
                        test_support::CDeviceTestClient& device, const fs::path& registry) {
    ListingFigures figures;
    const std::string before = RegistryStamp(registry);
    const long beforeKib = SettledResidentKib(server);
    (void)server.ResetPeakResident();
    const Clock::time_point start = Clock::now();
    int code = -1;
    if (!device.Send(eGetMediaFileList, ListRequest()) ||
        (code = ReadWholeReply(device, figures.body)) != 0) {
        std::cout << "  the listing failed (code " << code << ")" << std::endl;
        return figures;
    }
    figures.seconds = SecondsSince(start);
    figures.peakKib = server.PeakResidentKib() - beforeKib;
    figures.keptKib = SettledResidentKib(server) - beforeKib;
    figures.registryWritten = RegistryStamp(registry) != before;
    return figures;
}

// ----- The baseline: the same work, plainly -----

void WalkPlainly(const std::string& folder, const std::string& relative,
                 std::vector<StoredFile>& out) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name[0] == '.') {
            continue;
        }
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        const std::string inFolder = relative.empty() ? name : relative + "/" + name;
        if (S_ISDIR(info.st_mode)) {
            WalkPlainly(folder + "/" + name, inFolder, out);
        } else if (S_ISREG(info.st_mode)) {
            out.push_back(StoredFile{inFolder, info.st_mtime, std::string()});
        }
    }
    ::closedir(dir);
}

std::string PlainDate(std::time_t time) {
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// The whole framed reply, written plainly: the entries newest first (the
// last found first among files of one second), no file new.
void BaselineReply(int socket, const std::string& photo,
                   const std::unordered_map<std::string, std::string>& digests) {
    std::vector<StoredFile> files;
    WalkPlainly(photo, "", files);
    for (StoredFile& file : files) {
        const auto found = digests.find(file.relative);
        file.digest = found == digests.end() ? std::string() : found->second;
    }
    std::vector<size_t> order(files.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return files[a].time != files[b].time ? files[a].time > files[b].time : a > b;
    });
    std::string body = std::string(end_to_end::kDeclaration) +
                       "<Root><StandardResponse code=\"0\" text=\"OK\"/>";
    body += files.empty() ? "<FileListExt/>" : "<FileListExt>";
    for (const size_t i : order) {
        const StoredFile& file = files[i];
        body += "<FileExt relativepath=\"" + file.relative + "\" lastmoddate=\"" +
                PlainDate(file.time) + "\" filetype=\"1\" ownermac=\"" + kDeviceMac +
                "\" filesize=\"0\" hash=\"" + file.digest + "\" new=\"false\"/>";
    }
    if (!files.empty()) {
        body += "</FileListExt>";
    }
    body += "</Root>";
    // Without SIGPIPE: a reader that stopped early still gets the peak.
    (void)test_support::SendAll(
        socket, test_support::CDeviceTestClient::Frame(eStandardResponse, 1, body));
}

struct BaselineFigures {
    double seconds = 0;
    long peakKib = 0;
    std::string body;
};

// Runs the baseline in a child process, so its peak is its own; the parent
// reads the reply as the device client would.
BaselineFigures RunBaseline(const fs::path& photo,
                            const std::unordered_map<std::string, std::string>& digests) {
    BaselineFigures figures;
    int pair[2];
    int peakPipe[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 ||
        ::pipe2(peakPipe, O_CLOEXEC) != 0) {
        return figures;
    }
    const Clock::time_point start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pair[0]);
        ::close(peakPipe[0]);
        const long startKib = OwnResidentKib();
        ResetOwnPeakResident();
        BaselineReply(pair[1], photo.string(), digests);
        const long peak = OwnPeakResidentKib() - startKib;
        (void)!::write(peakPipe[1], &peak, sizeof peak);
        ::_exit(0);
    }
    ::close(pair[1]);
    ::close(peakPipe[1]);
    test_support::CDeviceTestClient reader(600000);
    reader.Adopt(utils::CUniqueFd(pair[0]));
    if (ReadWholeReply(reader, figures.body) == 0) {
        figures.seconds = SecondsSince(start);
    }
    // Whatever came, the child may stop writing now.
    reader.Close();
    long peak = 0;
    if (::read(peakPipe[0], &peak, sizeof peak) == sizeof peak) {
        figures.peakKib = peak;
    }
    ::close(peakPipe[0]);
    int status = 0;
    (void)::waitpid(child, &status, 0);
    return figures;
}

void RunAtSize(size_t count) {
    // Removed whenever the run ends: it holds up to a million files.
    CScratchFolder scratch;
    if (!scratch.IsValid()) {
        std::cout << "  " << count << " files: no scratch folder could be made\n";
        return;
    }
    const std::string home = scratch.Home("browse");
    const fs::path photo = fs::path(home) / "VORTANSyncStorage" / kDeviceName / "Photo";
    std::vector<StoredFile> files = MakeFiles(photo, count);
    WriteListedDigests(home, files);
    std::unordered_map<std::string, std::string> digests;
    for (StoredFile& file : files) {
        digests.emplace(file.relative, std::move(file.digest));
    }
    std::vector<StoredFile>().swap(files);

    test_support::CServerProcess server;
    if (!StartServer(server, home)) {
        std::cout << "  " << count << " files: the server did not start\n";
        return;
    }
    test_support::CDeviceTestClient device(600000);
    if (end_to_end::Pair(device, server.Port(), utf8_to_utf16(kDeviceName), kDeviceMac,
                         server.Pin(), eConnBrowse) != 0) {
        std::cout << "  " << count << " files: the device could not pair\n";
        return;
    }
    if (!SettleServer(server)) {
        std::cout << "  " << count << " files: the server did not answer the settling list\n";
        return;
    }
    const long idleKib = SettledResidentKib(server);
    const fs::path registry = fs::path(home) / "02-00-00-00-31-01.dat";
    const ListingFigures first = ListOnce(server, device, registry);
    const ListingFigures second = ListOnce(server, device, registry);
    const BaselineFigures baseline = RunBaseline(photo, digests);

    const std::string sameBytes = second.body == baseline.body ? "same bytes" : "DIFFERENT bytes";
    std::printf("  %zu files, server idle %.1f MiB, reply %.1f MiB:\n", count, idleKib / 1024.0,
                second.body.size() / 1048576.0);
    for (const auto& [name, figures] :
         {std::make_pair("first listing", &first), std::make_pair("second listing", &second)}) {
        std::printf("    %-15s %7.2f s (%.2f of the baseline), peak %+.1f MiB, kept %+.1f MiB, "
                    "registry %s\n",
                    name, figures->seconds,
                    baseline.seconds > 0 ? figures->seconds / baseline.seconds : 0.0,
                    figures->peakKib / 1024.0, figures->keptKib / 1024.0,
                    figures->registryWritten ? "written" : "not written");
    }
    std::printf("    %-15s %7.2f s, peak %+.1f MiB (%s as the second listing)\n", "baseline",
                baseline.seconds, baseline.peakKib / 1024.0, sameBytes.c_str());
    std::fflush(stdout);
    device.Close();
    (void)server.Terminate(30000);
}

void BrowseListing(const ScaleContext& context) {
    for (const size_t count : context.sizes) {
        RunAtSize(count);
    }
}

}  // namespace

VORTAN_SCALE_SECTION("browse-listing", BrowseListing);

}  // namespace scale_bench
