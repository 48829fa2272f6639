#pragma once
// Pictures and videos for the rendition tests: written into a folder with a
// space in its name below the test process's application folder, with the
// helpers that read a rendition back and the EXIF segment that tags a
// photo's orientation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "support/VideoFiles.h"

namespace thumbnail_test {

namespace fs = boost::filesystem;

constexpr int kPhoto = 1;
constexpr int kScreenshot = 2;
constexpr int kVideo = 4;
constexpr int kSquare = 0;
constexpr int kPreview = 1;

enum class Encoding { eJpeg, ePng, eNone };

inline Encoding EncodingOf(const std::vector<char>& bytes) {
    if (bytes.size() >= 8 && static_cast<uint8_t>(bytes[0]) == 0x89 && bytes[1] == 'P' &&
        bytes[2] == 'N' && bytes[3] == 'G') {
        return Encoding::ePng;
    }
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
        static_cast<uint8_t>(bytes[1]) == 0xD8) {
        return Encoding::eJpeg;
    }
    return Encoding::eNone;
}

inline cv::Mat Decode(const std::vector<char>& bytes) {
    const std::vector<uchar> raw(bytes.begin(), bytes.end());
    return cv::imdecode(raw, cv::IMREAD_UNCHANGED);
}

inline void WriteBytes(const fs::path& file, const std::string& bytes) {
    fs::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An EXIF APP1 segment (big-endian TIFF) holding only the orientation tag.
inline std::string ExifOrientationSegment(uint8_t orientation) {
    const unsigned char segment[] = {
        0xFF, 0xE1, 0x00, 34,                         // APP1, length 34
        'E', 'x', 'i', 'f', 0, 0,                     // EXIF identifier
        'M', 'M', 0x00, 0x2A, 0, 0, 0, 8,             // TIFF header, IFD0 at 8
        0, 1,                                         // one entry
        0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0,  // orientation, SHORT, 1
        0, 0, 0, 0};                                  // no next IFD
    return std::string(reinterpret_cast<const char*>(segment), sizeof(segment));
}

// The mean absolute difference per channel value of two pictures of one
// size; 255 when their sizes differ.
inline double MeanDifference(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) {
        return 255.0;
    }
    return cv::norm(a, b, cv::NORM_L1) / static_cast<double>(a.total() * a.channels());
}

class ThumbnailFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const char* home = std::getenv("VORTAN_SYNC_HOME");
        ASSERT_NE(nullptr, home);
        m_folder = fs::path(home) / "media files";
        fs::create_directories(m_folder);
    }

    // A picture whose centred square is green and whose outer bands are red,
    // so a wrongly placed crop shows in the thumbnail's colour.
    static cv::Mat Banded(int width, int height) {
        cv::Mat picture(height, width, CV_8UC3, cv::Scalar(0, 0, 255));
        const int side = std::min(width, height);
        const cv::Rect centre = width > height
                                    ? cv::Rect((width - side) / 2, 0, side, side)
                                    : cv::Rect(0, (height - side) / 2, side, side);
        picture(centre).setTo(cv::Scalar(0, 255, 0));
        return picture;
    }

    fs::path WriteImage(const std::string& name, const cv::Mat& picture,
                        const std::string& encodeAs = "") {
        const fs::path file = m_folder / name;
        std::vector<uchar> encoded;
        const std::string extension = encodeAs.empty() ? fs::path(name).extension().string()
                                                       : encodeAs;
        EXPECT_TRUE(cv::imencode(extension, picture, encoded));
        WriteBytes(file, std::string(encoded.begin(), encoded.end()));
        return file;
    }

    // Writes an MJPG video; false (the caller skips) when no writer opens.
    bool WriteVideo(const fs::path& file, const std::vector<cv::Mat>& frames) {
        return test_support::WriteVideoFrames(file, frames,
                                              cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10);
    }

    fs::path m_folder;
};

}  // namespace thumbnail_test
