// Time and peak memory of thumbnails (200 x 200 square) and previews of a
// 12-megapixel JPEG, a 4K PNG and a 1080p video, beside vipsthumbnail making
// the same square. Every case runs in a fresh process (this program run
// again with --case), and the test files are made by one more (--make), so
// this process stays small: the peak that wait4 reports for a child is the
// larger of the anonymous memory it inherited at fork time and its own peak
// after exec, and only the latter is the case's. Ours decodes in its
// rendition process (vortan-thumbnailer), which the case ends and waits for
// before it exits, so that process's peak is in the case's too (wait4
// reports the larger of a process's own peak and those of the children it
// waited for). Wall time is the whole process, start-up included, for ours
// and vips alike; "in-process" is a second rendition, once the rendition
// process runs, as a server makes every rendition but its first.
//
// The video section makes phone-like clips with ffmpeg (x264 with its
// default key frame every 250 frames, x265 in a .mov, 4K at 60 frames a
// second) and sets our square thumbnail of each (five sampled frames) beside
// ffmpegthumbnailer making its 200-pixel thumbnail of the same file (one
// frame at 10 %): the ratio sets our rendition in a running rendition
// process against ffmpegthumbnailer's whole process, and both whole
// processes are shown with the CPU time each spent;
// and beside five frame-exact seeks of OpenCV's reader (CAP_PROP_POS_MSEC),
// the way these frames were reached before.
//
// Usage: bench_thumbnails [repetitions]   (default 5)

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "foundation/ResultCodes.h"
#include "store/CMSThumbnail.h"
#include "support/BenchStatistics.h"

namespace fs = boost::filesystem;

namespace {

using test_support::Median;

constexpr int kPhoto = 1;
constexpr int kScreenshot = 2;
constexpr int kVideo = 4;

// A phone-like picture: smooth gradients, shapes and some sensor noise, so
// the encoders and decoders do realistic work.
cv::Mat MakePicture(int width, int height) {
    cv::Mat picture(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        cv::Vec3b* row = picture.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            row[x] = cv::Vec3b(uchar(x * 255 / width), uchar(y * 255 / height),
                               uchar((x + y) * 127 / (width + height)));
        }
    }
    cv::RNG rng(12345);
    for (int i = 0; i < 60; ++i) {
        cv::circle(picture, cv::Point(rng.uniform(0, width), rng.uniform(0, height)),
                   rng.uniform(width / 40, width / 8),
                   cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255)),
                   cv::FILLED);
    }
    cv::Mat noise(picture.size(), CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
    picture += noise;
    return picture;
}

struct Run {
    bool ok = false;
    double wallMs = 0;
    double workMs = -1;  // what the child reports of its own work, if anything
    double firstMs = -1;  // its first rendition, the rendition process's start included
    long maxRssKiB = 0;
    double cpuMs = 0;  // user and system, the children it waited for included
};

// Runs argv to its end; wall time and the child's own peak resident size.
Run RunProcess(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    int channel[2];
    Run run;
    if (::pipe(channel) != 0) {
        return run;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(channel[1], STDOUT_FILENO);
        ::close(channel[0]);
        ::close(channel[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(channel[1]);
    if (pid < 0) {
        ::close(channel[0]);
        return run;
    }
    std::string said;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(channel[0], buffer, sizeof(buffer))) > 0) {
        said.append(buffer, static_cast<size_t>(got));
    }
    ::close(channel[0]);
    if (said.rfind("work-ms ", 0) == 0) {
        run.workMs = std::atof(said.c_str() + 8);
    }
    const size_t first = said.find(" first-ms ");
    if (first != std::string::npos) {
        run.firstMs = std::atof(said.c_str() + first + 10);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) {
        return run;
    }
    run.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.maxRssKiB = usage.ru_maxrss;
    run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    return run;
}

// Median wall time (and the child's own work time, where it says one) and
// largest peak over `repetitions` runs; returns the medians.
struct Medians {
    double wallMs = 0;
    double workMs = -1;
    double cpuMs = 0;
};

Medians Report(const std::string& label, const std::vector<std::string>& args, int repetitions) {
    std::vector<double> times;
    std::vector<double> work;
    std::vector<double> firsts;
    std::vector<double> cpu;
    long peak = 0;
    for (int i = 0; i < repetitions; ++i) {
        const Run run = RunProcess(args);
        if (!run.ok) {
            std::cout << label << ": FAILED\n";
            return Medians{};
        }
        times.push_back(run.wallMs);
        cpu.push_back(run.cpuMs);
        if (run.workMs >= 0) {
            work.push_back(run.workMs);
        }
        if (run.firstMs >= 0) {
            firsts.push_back(run.firstMs);
        }
        peak = std::max(peak, run.maxRssKiB);
    }
    char line[240];
    std::snprintf(line, sizeof(line), "%-42s %8.1f ms process %8.1f ms CPU %9.1f MiB peak",
                  label.c_str(), Median(times), Median(cpu), peak / 1024.0);
    std::cout << line;
    if (!work.empty()) {
        std::snprintf(line, sizeof(line), "   %8.1f ms in-process", Median(work));
        std::cout << line;
    }
    if (!firsts.empty()) {
        std::snprintf(line, sizeof(line), "   %8.1f ms first (rendition process start)",
                      Median(firsts));
        std::cout << line;
    }
    std::cout << "\n";
    return Medians{Median(times), work.empty() ? -1 : Median(work), Median(cpu)};
}

// The child side: the rendition twice, the first starting the rendition
// process; prints the times of both, exits 0 on success.
int RunCase(const std::string& file, int type, int scale, int displayWidth, int displayHeight) {
    std::vector<char> out;
    double ms[2] = {0, 0};
    int code = result::kOk;
    for (double& took : ms) {
        const auto start = std::chrono::steady_clock::now();
        code = CMSThumbnail::Make(file, type, scale, displayWidth, displayHeight, out);
        took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                   .count();
        if (code != result::kOk) {
            break;
        }
    }
    CMSThumbnail::EndIdleDecodeProcesses();
    std::cout << "work-ms " << ms[1] << " first-ms " << ms[0] << "\n";
    return code == result::kOk ? 0 : 1;
}

// The child side of --opencv-seeks: the five samples (0 to 40 %) read with
// OpenCV's reader after a seek by time, as frames were reached before.
int RunOpenCvSeeks(const std::string& file) {
    const auto start = std::chrono::steady_clock::now();
    cv::VideoCapture reader(file, cv::CAP_FFMPEG);
    if (!reader.isOpened()) {
        return 1;
    }
    const double frames = reader.get(cv::CAP_PROP_FRAME_COUNT);
    const double fps = reader.get(cv::CAP_PROP_FPS);
    if (!(frames > 0 && fps > 0)) {
        return 1;
    }
    cv::Mat frame;
    for (int i = 0; i < 5; ++i) {
        reader.set(cv::CAP_PROP_POS_MSEC, i * frames / 10 / fps * 1000.0);
        if (!reader.read(frame)) {
            return 1;
        }
    }
    std::cout << "work-ms "
              << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count()
              << "\n";
    return 0;
}

// Runs a shell command line quietly; true when it succeeded.
bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A phone-like clip of the video section, made with ffmpeg from its lavfi
// test source.
struct Clip {
    const char* label;
    std::string file;
    std::string make;  // ffmpeg's arguments after the input
    std::string source;
};

bool HaveTool(const char* path) {
    return ::access(path, X_OK) == 0;
}

// The idle child: what a process of this program costs before any work.
int RunIdle() {
    return 0;
}

// The child side of --make: the three test files.
int MakeFiles(const std::string& jpeg, const std::string& png, const std::string& video) {
    if (!cv::imwrite(jpeg, MakePicture(4000, 3000), {cv::IMWRITE_JPEG_QUALITY, 90}) ||
        !cv::imwrite(png, MakePicture(3840, 2160))) {
        return 1;
    }
    cv::VideoWriter writer(video, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30,
                           cv::Size(1920, 1080));
    if (writer.isOpened()) {
        const cv::Mat base = MakePicture(1920, 1080);
        for (int i = 0; i < 90; ++i) {
            cv::Mat frame;
            cv::add(base, cv::Scalar::all(i), frame);
            writer.write(frame);
        }
    }
    return 0;
}

// This process's resident anonymous memory (RssAnon), in KiB; 0 if
// unknown. A fork copies the page tables of these pages only, so they are
// what a child's peak inherits.
long OwnAnonymousKiB() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return 0;
    }
    long kib = 0;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "RssAnon: %ld kB", &kib) == 1) {
            break;
        }
    }
    std::fclose(status);
    return kib;
}

bool HaveVipsThumbnail() {
    return ::access("/usr/bin/vipsthumbnail", X_OK) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--idle") {
        return RunIdle();
    }
    if (argc == 5 && std::string(argv[1]) == "--make") {
        return MakeFiles(argv[2], argv[3], argv[4]);
    }
    if (argc == 3 && std::string(argv[1]) == "--opencv-seeks") {
        return RunOpenCvSeeks(argv[2]);
    }
    if (argc == 7 && std::string(argv[1]) == "--case") {
        return RunCase(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                       std::atoi(argv[6]));
    }
    const int repetitions = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 5;

    char selfPath[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", selfPath, sizeof(selfPath) - 1);
    if (length <= 0) {
        std::cerr << "cannot find this program's own path\n";
        return 1;
    }
    const std::string self(selfPath, static_cast<size_t>(length));

    const fs::path folder = fs::temp_directory_path() / fs::unique_path("vortan thumbnails %%%%%%");
    fs::create_directories(folder);
    const std::string jpeg = (folder / "photo 12MP.jpg").string();
    const std::string png = (folder / "screen 4K.png").string();
    const std::string video = (folder / "clip 1080p.avi").string();
    // Made by a child process, so this one stays small: a child's peak
    // resident size counts the memory it inherited from this process at
    // fork time, and vipsthumbnail's own peak is smaller than the pictures'.
    if (!RunProcess({self, "--make", jpeg, png, video}).ok) {
        std::cerr << "could not make the test files\n";
        return 1;
    }
    std::printf("anonymous memory of this program before the cases: %.1f MiB (what a child "
                "inherits; its peak counts it)\n",
                static_cast<double>(OwnAnonymousKiB()) / 1024.0);
    std::cout << "files: " << fs::file_size(jpeg) / 1024 << " KiB JPEG 4000x3000, "
              << fs::file_size(png) / 1024 << " KiB PNG 3840x2160";
    const bool haveVideo = fs::exists(video) && fs::file_size(video) > 0;
    if (haveVideo) {
        std::cout << ", " << fs::file_size(video) / 1024 << " KiB MJPG 1920x1080 x 90 frames";
    }
    std::cout << "\nmedian of " << repetitions << " runs, each a fresh process\n\n";

    Report("idle process of this program", {self, "--idle"}, repetitions);
    Medians oursJpegSquare;
    const std::string phoneW = "1170";
    const std::string phoneH = "2532";
    struct Case {
        const char* label;
        std::string file;
        int type;
        int scale;
    };
    std::vector<Case> cases = {
        {"JPEG 12MP  square 200x200", jpeg, kPhoto, 0},
        {"JPEG 12MP  preview 1170x2532 display", jpeg, kPhoto, 1},
        {"PNG 4K     square 200x200", png, kScreenshot, 0},
        {"PNG 4K     preview 1170x2532 display", png, kScreenshot, 1},
    };
    if (haveVideo) {
        cases.push_back({"video 1080p square 200x200", video, kVideo, 0});
        cases.push_back({"video 1080p preview 1170x2532 display", video, kVideo, 1});
    } else {
        std::cout << "no MJPG video writer in this OpenCV build: video cases skipped\n";
    }
    for (const Case& c : cases) {
        const Medians medians = Report(c.label, {self, "--case", c.file, std::to_string(c.type), std::to_string(c.scale),
                         phoneW, phoneH},
               repetitions);
        if (c.file == jpeg && c.scale == 0) {
            oursJpegSquare = medians;
        }
    }

    std::cout << "\n";
    if (!HaveVipsThumbnail()) {
        std::cout << "vipsthumbnail not installed\n";
    } else {
        // The same centred 200 x 200 square and encoder settings as ours.
        const std::string vipsOutJpeg = (folder / "vips out.jpg").string() + "[Q=50]";
        const std::string vipsOutPng = (folder / "vips out.png").string() + "[compression=9]";
        const double vipsIdle =
            Report("vipsthumbnail --version (idle)", {"/usr/bin/vipsthumbnail", "--version"},
                   repetitions).wallMs;
        const double vipsJpeg = Report("vipsthumbnail JPEG 12MP square 200x200",
               {"/usr/bin/vipsthumbnail", jpeg, "--size", "200x200", "--smartcrop", "centre", "-o",
                vipsOutJpeg},
               repetitions).wallMs;
        Report("vipsthumbnail PNG 4K square 200x200",
               {"/usr/bin/vipsthumbnail", png, "--size", "200x200", "--smartcrop", "centre", "-o",
                vipsOutPng},
               repetitions);
        if (vipsJpeg > 0 && oursJpegSquare.wallMs > 0) {
            // The server pays its start-up once, not per thumbnail, so the
            // figure that matters is our in-process time against the work
            // vipsthumbnail does beyond its own idle start-up.
            const double vipsWork = std::max(1.0, vipsJpeg - vipsIdle);
            char line[300];
            std::snprintf(line, sizeof(line),
                          "\nJPEG 12MP square, ours / vips: %.2fx per thumbnail (in-process "
                          "against vips beyond its start-up), %.2fx whole process\n",
                          oursJpegSquare.workMs / vipsWork, oursJpegSquare.wallMs / vipsJpeg);
            std::cout << line;
        }
    }

    std::cout << "\nvideo: our square thumbnail (five key-frame samples) against "
                 "ffmpegthumbnailer -s 200 (one frame at 10 %), whole processes\n";
    if (!HaveTool("/usr/bin/ffmpeg") || !HaveTool("/usr/bin/ffmpegthumbnailer")) {
        std::cout << "ffmpeg or ffmpegthumbnailer not installed: video section skipped\n";
    } else {
        const std::string quote = "'";
        const std::vector<Clip> clips = {
            {"H.264 1080p 30 fps 60 s, key frame every 250", (folder / "h264 60s.mp4").string(),
             "-t 60 -c:v libx264 -preset veryfast -pix_fmt yuv420p",
             "testsrc2=size=1920x1080:rate=30"},
            {"HEVC 1080p 30 fps 3 s .mov", (folder / "hevc 3s.mov").string(),
             "-t 3 -c:v libx265 -preset ultrafast -tag:v hvc1 -pix_fmt yuv420p",
             "testsrc2=size=1920x1080:rate=30"},
            {"H.264 4K 60 fps 10 s", (folder / "4k60.mp4").string(),
             "-t 10 -c:v libx264 -preset ultrafast -pix_fmt yuv420p",
             "testsrc2=size=3840x2160:rate=60"},
        };
        std::vector<double> ratios;
        for (const Clip& clip : clips) {
            if (!Shell("/usr/bin/ffmpeg -y -f lavfi -i " + clip.source + " " + clip.make + " " +
                       quote + clip.file + quote)) {
                std::cout << clip.label << ": ffmpeg could not make it, skipped\n";
                continue;
            }
            std::cout << clip.label << " (" << fs::file_size(clip.file) / 1024 << " KiB)\n";
            const Medians ours = Report("  ours, square 200x200",
                                        {self, "--case", clip.file, std::to_string(kVideo), "0",
                                         phoneW, phoneH},
                                        repetitions);
            const Medians baseline =
                Report("  ffmpegthumbnailer -s 200",
                       {"/usr/bin/ffmpegthumbnailer", "-i", clip.file, "-o",
                        (folder / "ffmpegthumbnailer out.jpg").string(), "-s", "200"},
                       repetitions);
            Report("  OpenCV five POS_MSEC seeks (before)", {self, "--opencv-seeks", clip.file},
                   repetitions);
            if (ours.workMs > 0 && baseline.wallMs > 0) {
                // A server makes every thumbnail but its first in a rendition
                // process already running, as "in-process" times it; a
                // frame grabber is a process per thumbnail.
                char line[240];
                std::snprintf(line, sizeof(line),
                              "  ours / ffmpegthumbnailer: %.2f per thumbnail (in-process "
                              "against its process), %.2f whole process\n",
                              ours.workMs / baseline.wallMs, ours.wallMs / baseline.wallMs);
                std::cout << line;
                ratios.push_back(ours.workMs / baseline.wallMs);
            }
        }
        if (!ratios.empty()) {
            std::printf("\nvideo, ours / ffmpegthumbnailer per thumbnail: %.2f at the most\n",
                        *std::max_element(ratios.begin(), ratios.end()));
        }
    }

    boost::system::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
