#include "store/detail/CVideoThumbnailCreator.h"

#include <cmath>
#include <exception>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "foundation/CVRLog.h"
#include "store/CMSThumbnail.h"
#include "store/detail/ThumbnailGeometry.h"
#include "store/detail/VideoFrames.h"

namespace {

// Videos stand as the phone showed them: a portrait video is stored
// landscape with a display matrix that turns it a quarter, which the chosen
// frame is turned by.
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
        thumbnails::CVideoFrames reader;
        if (!reader.Open(request->ReadPath(), path)) {
            return false;
        }
        const int width = reader.Width();
        const int height = reader.Height();
        // A frame size the container does not tell (0) is refused like one
        // beyond the limit: every frame read allocates a whole picture.
        if (!(width > 0 && height > 0) ||
            !thumbnails::FitsPixelLimit(static_cast<uint64_t>(width),
                                        static_cast<uint64_t>(height))) {
            CVRLog::LogData("CVideoThumbnailCreator. Refused " + path + ": frames of " +
                            std::to_string(width) + " x " + std::to_string(height) +
                            " are beyond the decode limit");
            return false;
        }
        size_t chosenSize = 0;
        std::vector<uchar> encoded;
        for (int i = 0; i < 5; ++i) {
            // 0, 10, 20, 30 and 40 % of the video.
            thumbnails::CDecodedFrame decoded;
            bool repeated = false;
            if (!reader.FrameAt(i / 10.0, decoded, repeated)) {
                return false;
            }
            // The key frame of an earlier sample: its encoding is the same
            // size, and the earliest of equal ones stays.
            if (repeated) {
                continue;
            }
            cv::Mat frame;
            if (!decoded.ToBgr(frame) || frame.empty()) {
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
        chosen = Upright(chosen, reader.CounterClockwiseTurn());
    } catch (const std::exception& e) {
        CVRLog::LogData("CVideoThumbnailCreator. Can't read " + path + ": " + e.what());
        return false;
    }
    return ResizeToOur(chosen, out, request);
}
