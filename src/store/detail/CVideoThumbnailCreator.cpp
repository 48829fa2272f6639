#include "store/detail/CVideoThumbnailCreator.h"

#include <cmath>
#include <exception>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "foundation/CVRLog.h"
#include "store/CMSThumbnail.h"
#include "store/detail/ThumbnailGeometry.h"

namespace {

// Videos stand as the phone showed them: a portrait video is stored
// landscape with a display matrix that turns it a quarter. OpenCV 4.6
// reports that turn (CAP_PROP_ORIENTATION_META) counter-clockwise, as FFmpeg
// gives it, but its own turning (CAP_PROP_ORIENTATION_AUTO, on unless turned
// off) turns the frame clockwise by that angle, so a portrait video would
// come out upside down. The reader's turning is switched off and the chosen
// frame is turned here, counter-clockwise by the reported angle.
// False when the reader will not leave the frames as stored.
bool LeaveFramesAsStored(cv::VideoCapture& reader) {
    return reader.set(cv::CAP_PROP_ORIENTATION_AUTO, 0) &&
           reader.get(cv::CAP_PROP_ORIENTATION_AUTO) == 0;
}

cv::Mat Upright(const cv::Mat& frame, double counterClockwiseDegrees) {
    const double quarters = std::fmod(std::round(counterClockwiseDegrees / 90.0), 4.0);
    cv::Mat upright;
    switch (static_cast<int>(quarters < 0 ? quarters + 4 : quarters)) {
        case 1:
            cv::rotate(frame, upright, cv::ROTATE_90_COUNTERCLOCKWISE);
            return upright;
        case 2:
            cv::rotate(frame, upright, cv::ROTATE_180);
            return upright;
        case 3:
            cv::rotate(frame, upright, cv::ROTATE_90_CLOCKWISE);
            return upright;
        default:
            return frame;
    }
}

}  // namespace

bool CVideoThumbnailCreator::Create(std::vector<char>& out, const CMSThumbnail* request) {
    out.clear();
    const std::string path = request->Source().string();
    cv::Mat chosen;
    try {
        cv::VideoCapture reader(request->ReadPath(), cv::CAP_FFMPEG);
        if (!reader.isOpened()) {
            return false;
        }
        double turn = 0;
        if (LeaveFramesAsStored(reader)) {
            turn = reader.get(cv::CAP_PROP_ORIENTATION_META);
        } else {
            CVRLog::LogData("CVideoThumbnailCreator. The reader turns " + path +
                            " by itself: its frames are taken as they come");
        }
        const double width = reader.get(cv::CAP_PROP_FRAME_WIDTH);
        const double height = reader.get(cv::CAP_PROP_FRAME_HEIGHT);
        // A frame size the container does not tell (0) is refused like one
        // beyond the limit: every frame read allocates a whole picture.
        if (!(width > 0 && height > 0) ||
            !thumbnails::FitsPixelLimit(static_cast<uint64_t>(width),
                                        static_cast<uint64_t>(height))) {
            CVRLog::LogData("CVideoThumbnailCreator. Refused " + path + ": frames of " +
                            std::to_string(static_cast<uint64_t>(width)) + " x " +
                            std::to_string(static_cast<uint64_t>(height)) +
                            " are beyond the decode limit");
            return false;
        }
        double frames = reader.get(cv::CAP_PROP_FRAME_COUNT);
        if (!std::isfinite(frames) || frames < 0) {
            // A container that does not know its length: the first frame it is.
            frames = 0;
        }
        size_t chosenSize = 0;
        std::vector<uchar> encoded;
        for (int i = 0; i < 5; ++i) {
            reader.set(cv::CAP_PROP_POS_FRAMES, i * frames / 10);
            cv::Mat frame;
            if (!reader.read(frame) || frame.empty()) {
                return false;
            }
            encoded.clear();
            if (!cv::imencode(request->Extension(), frame, encoded,
                              request->EncoderParameters())) {
                return false;
            }
            // Strictly larger, so among equal sizes the earliest frame stays.
            if (chosen.empty() || encoded.size() > chosenSize) {
                chosenSize = encoded.size();
                // `frame` is new each turn, so keeping it shares no buffer
                // with the next read.
                chosen = frame;
            }
        }
        if (std::isfinite(turn)) {
            chosen = Upright(chosen, turn);
        }
    } catch (const std::exception& e) {
        CVRLog::LogData("CVideoThumbnailCreator. Can't read " + path + ": " + e.what());
        return false;
    }
    return ResizeToOur(chosen, out, request);
}
