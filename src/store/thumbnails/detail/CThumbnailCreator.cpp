/*
 * Serves as the shared last step of every creator: it optionally cuts a decoded picture to its
 * centred square, scales it with area interpolation to the size TargetSize derives from the
 * request, and encodes it into the caller's buffer with the request's extension and parameters.
 * The two-argument form passes the picture's own size; the other lets a reduced JPEG decode fix
 * the target as its full size would.
 */
#include "store/detail/CThumbnailCreator.h"

#include <exception>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "foundation/CVRLog.h"
#include "store/CMSThumbnail.h"
#include "store/detail/ThumbnailGeometry.h"

bool CThumbnailCreator::ResizeToOur(const cv::Mat& picture, std::vector<char>& out,
                                    const CMSThumbnail* request) {
    return ResizeToOur(picture, cv::Size(picture.cols, picture.rows), out, request);
}

bool CThumbnailCreator::ResizeToOur(const cv::Mat& picture, cv::Size fullSize,
                                    std::vector<char>& out, const CMSThumbnail* request) {
    out.clear();
    if (picture.empty()) {
        return false;
    }
    // TargetSize takes the height before the width, unlike cv::Size; the target comes from
    // fullSize, while the square crop below uses the decoded picture's own rows and cols.
    const std::optional<cv::Size> target =
        thumbnails::TargetSize(fullSize.height, fullSize.width, request->Scale(),
                               request->DisplayWidth(), request->DisplayHeight());
    if (!target) {
        return false;
    }
    try {
        // A view, not a copy: the rectangle of interest shares the pixels.
        const cv::Mat source = request->Scale() == kScaleThumbnail
                                   ? picture(thumbnails::SquareCrop(picture.rows, picture.cols))
                                   : picture;
        cv::Mat resized;
        cv::resize(source, resized, *target, 0, 0, cv::INTER_AREA);
        std::vector<uchar> encoded;
        if (!cv::imencode(request->Extension(), resized, encoded, request->EncoderParameters())) {
            return false;
        }
        out.assign(encoded.begin(), encoded.end());
    } catch (const std::exception& e) {
        // cv::Exception and std::bad_alloc alike: the rendition is simply not
        // made, and the caller answers the device.
        CVRLog::LogData("ResizeToOur. Can't resize or encode " + request->Source().string() +
                        ": " + e.what());
        out.clear();
        return false;
    }
    // An encoder that succeeds but produces no bytes still counts as failure.
    return !out.empty();
}
