// Renditions stand upright, as the phone that took the picture shows it: a
// photo turned by its EXIF orientation, a video by its track's display
// matrix, and every size and crop taken from the upright picture.

#include "store/CMSThumbnail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "foundation/ResultCodes.h"
#include "support/HeicFiles.h"
#include "support/VideoFiles.h"
#include "ThumbnailTestSupport.h"

using namespace thumbnail_test;

namespace {

// A landscape picture that shows which way it was turned or mirrored: a
// red block in the top-left corner, a blue bar along the rest of the top
// edge, green elsewhere.
cv::Mat Marked(int width, int height) {
    cv::Mat picture(height, width, CV_8UC3, cv::Scalar(0, 160, 0));
    picture(cv::Rect(0, 0, width / 2, height / 2)).setTo(cv::Scalar(0, 0, 255));
    picture(cv::Rect(width / 2, 0, width - width / 2, height / 8)).setTo(cv::Scalar(255, 0, 0));
    return picture;
}

// The picture as a viewer shows it for an EXIF orientation (1 as stored,
// 2 mirrored left to right, 3 turned half round, 4 mirrored top to bottom,
// 5 mirrored along the main diagonal, 6 turned a quarter clockwise, 7
// mirrored along the other diagonal, 8 turned a quarter anticlockwise).
cv::Mat AsShown(const cv::Mat& stored, int orientation) {
    cv::Mat shown;
    switch (orientation) {
        case 2:
            cv::flip(stored, shown, 1);
            break;
        case 3:
            cv::rotate(stored, shown, cv::ROTATE_180);
            break;
        case 4:
            cv::flip(stored, shown, 0);
            break;
        case 5:
            cv::transpose(stored, shown);
            break;
        case 6:
            cv::rotate(stored, shown, cv::ROTATE_90_CLOCKWISE);
            break;
        case 7:
            cv::transpose(stored, shown);
            cv::flip(shown, shown, -1);
            break;
        case 8:
            cv::rotate(stored, shown, cv::ROTATE_90_COUNTERCLOCKWISE);
            break;
        default:
            shown = stored.clone();
    }
    return shown;
}

// What the rendition of `shown` must look like: its centred square at
// 200 x 200, or the whole picture at the rendition's size.
cv::Mat Expected(const cv::Mat& shown, int scale, cv::Size size) {
    const int side = std::min(shown.cols, shown.rows);
    const cv::Mat source = scale == kSquare ? shown(cv::Rect((shown.cols - side) / 2,
                                                             (shown.rows - side) / 2, side, side))
                                            : shown;
    cv::Mat expected;
    cv::resize(source, expected, size, 0, 0, cv::INTER_AREA);
    return expected;
}

}  // namespace

TEST_F(ThumbnailFiles, PhotosStandAsTheirOrientationTagSays) {
    struct Case {
        int width, height;  // as stored
        int orientation;
        int scale;
        int expectedWidth, expectedHeight;
    };
    const Case kCases[] = {
        {400, 200, 1, kPreview, 500, 250},
        {400, 200, 2, kPreview, 500, 250},
        {400, 200, 3, kPreview, 500, 250},
        {400, 200, 4, kPreview, 500, 250},
        {400, 200, 5, kPreview, 250, 500},
        {400, 200, 6, kPreview, 250, 500},  // a phone held upright
        {400, 200, 7, kPreview, 250, 500},
        {400, 200, 8, kPreview, 250, 500},
        {400, 200, 6, kSquare, 200, 200},
        {400, 200, 8, kSquare, 200, 200},
        // Large enough to be decoded at a reduced scale.
        {2400, 1200, 6, kPreview, 250, 500},
        {2400, 1200, 8, kSquare, 200, 200},
        {2400, 1200, 7, kSquare, 200, 200},
    };
    for (const Case& c : kCases) {
        const std::string name = "tagged " + std::to_string(c.width) + " " +
                                 std::to_string(c.orientation) + " " + std::to_string(c.scale) +
                                 ".jpg";
        SCOPED_TRACE(name);
        const cv::Mat stored = Marked(c.width, c.height);
        std::vector<uchar> encoded;
        ASSERT_TRUE(cv::imencode(".jpg", stored, encoded, {cv::IMWRITE_JPEG_QUALITY, 95}));
        std::string bytes(encoded.begin(), encoded.end());
        bytes.insert(2, ExifOrientationSegment(static_cast<uint8_t>(c.orientation)));
        WriteBytes(m_folder / name, bytes);

        std::vector<char> out;
        ASSERT_EQ(result::kOk, CMSThumbnail::Make(m_folder / name, kPhoto, c.scale, 300, 500, out));
        const cv::Mat picture = Decode(out);
        ASSERT_EQ(cv::Size(c.expectedWidth, c.expectedHeight), picture.size());
        // A wrong turn or mirror moves the red block or the blue bar: a
        // difference of about a hundred, against a few for JPEG's losses.
        EXPECT_LT(MeanDifference(picture, Expected(AsShown(stored, c.orientation), c.scale,
                                                   picture.size())),
                  12.0);
    }
}

// An iPhone stores a photo as HEIC, turned (and mirrored) for display by
// the container's transformation properties rather than an EXIF tag.
TEST_F(ThumbnailFiles, HeicPhotosStandAsTheirTransformationsSay) {
    struct Case {
        int orientation;  // as EXIF would name the turn the file asks for
        int scale;
        int expectedWidth, expectedHeight;
    };
    const Case kCases[] = {
        {1, kPreview, 500, 250}, {2, kPreview, 500, 250}, {3, kPreview, 500, 250},
        {4, kPreview, 500, 250}, {5, kPreview, 250, 500}, {6, kPreview, 250, 500},
        {7, kPreview, 250, 500}, {8, kPreview, 250, 500}, {6, kSquare, 200, 200},
        {8, kSquare, 200, 200},
    };
    const cv::Mat stored = Marked(400, 200);
    for (const Case& c : kCases) {
        const std::string name = "IMG " + std::to_string(c.orientation) + " " +
                                 std::to_string(c.scale) + ".HEIC";
        SCOPED_TRACE(name);
        const std::string written = test_support::WriteHeic(m_folder / name, stored, c.orientation);
        ASSERT_EQ("", written);
        std::vector<char> out;
        ASSERT_EQ(result::kOk, CMSThumbnail::Make(m_folder / name, kPhoto, c.scale, 300, 500, out));
        EXPECT_EQ(Encoding::eJpeg, EncodingOf(out));
        const cv::Mat picture = Decode(out);
        ASSERT_EQ(cv::Size(c.expectedWidth, c.expectedHeight), picture.size());
        EXPECT_LT(MeanDifference(picture, Expected(AsShown(stored, c.orientation), c.scale,
                                                   picture.size())),
                  12.0);
    }
}

TEST_F(ThumbnailFiles, NearlySquarePortraitDecodedReducedKeepsItsUprightShape) {
    // 1002 x 1001 stored, shown 1001 wide and 1002 high. Decoded at half
    // size both sides round to 501, so only the orientation tag can tell
    // which side is the longer one.
    const cv::Mat stored = Marked(1002, 1001);
    std::vector<uchar> encoded;
    ASSERT_TRUE(cv::imencode(".jpg", stored, encoded));
    std::string bytes(encoded.begin(), encoded.end());
    bytes.insert(2, ExifOrientationSegment(6));
    WriteBytes(m_folder / "nearly square.jpg", bytes);

    std::vector<char> out;
    ASSERT_EQ(result::kOk,
              CMSThumbnail::Make(m_folder / "nearly square.jpg", kPhoto, kPreview, 300, 500, out));
    const cv::Mat picture = Decode(out);
    EXPECT_EQ(499, picture.cols);
    EXPECT_EQ(500, picture.rows);
}

TEST_F(ThumbnailFiles, VideosStandAsTheirTrackMatrixSays) {
    const cv::Mat stored = Marked(320, 180);
    struct Case {
        int clockwise;  // the display turn the track header asks for
        int scale;
        int expectedWidth, expectedHeight;
    };
    const Case kCases[] = {
        {0, kPreview, 500, 281},
        {90, kPreview, 281, 500},  // a phone held upright
        {180, kPreview, 500, 281},
        {270, kPreview, 281, 500},
        {90, kSquare, 200, 200},
        {270, kSquare, 200, 200},
    };
    for (const Case& c : kCases) {
        const std::string name = "turned " + std::to_string(c.clockwise) + " " +
                                 std::to_string(c.scale) + ".mp4";
        SCOPED_TRACE(name);
        if (!test_support::WriteTurnedVideo(m_folder / name, stored, 10, c.clockwise)) {
            GTEST_SKIP() << "no MPEG-4 video writer in this OpenCV build";
        }
        std::vector<char> out;
        ASSERT_EQ(result::kOk, CMSThumbnail::Make(m_folder / name, kVideo, c.scale, 300, 500, out));
        const cv::Mat picture = Decode(out);
        ASSERT_EQ(cv::Size(c.expectedWidth, c.expectedHeight), picture.size());
        const int orientation = c.clockwise == 90 ? 6 : c.clockwise == 180 ? 3
                                                      : c.clockwise == 270 ? 8 : 1;
        EXPECT_LT(MeanDifference(picture, Expected(AsShown(stored, orientation), c.scale,
                                                   picture.size())),
                  12.0);
    }
}
