/*
 * Decodes a stored photo or screenshot for one CMSThumbnail request and hands it to ResizeToOur,
 * which fills `out`. The image header is read first, so a picture beyond the pixel limit is
 * refused before anything is decoded. For a JPEG, a reduction factor is chosen so that the decoder
 * scales while it decodes. The full source size is then passed on with the decoded picture.
 */
#include "store/CImageThumbnailCreator.h"

#include <exception>
#include <optional>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "foundation/CVRLog.h"
#include "store/CMSThumbnail.h"
#include "store/detail/ImageHeader.h"
#include "store/detail/ThumbnailGeometry.h"

namespace {

// Maps a reduction factor to OpenCV's reduced colour read. Any other factor, 1 included, decodes
// at full size; for example, 4 gives IMREAD_REDUCED_COLOR_4, so a 4000 x 3000 JPEG decodes to
// about 1000 x 750.
int ReducedReadFlag(int reduction) {
    switch (reduction) {
        case 2:
            return cv::IMREAD_REDUCED_COLOR_2;
        case 4:
            return cv::IMREAD_REDUCED_COLOR_4;
        case 8:
            return cv::IMREAD_REDUCED_COLOR_8;
        default:
            return cv::IMREAD_COLOR;
    }
}

}  // namespace

bool CImageThumbnailCreator::Create(std::vector<char>& out, const CMSThumbnail* request) {
    // Cleared first, so every early false return leaves `out` empty.
    out.clear();
    const std::string path = request->Source().string();
    const std::string readPath = request->ReadPath();
    const std::optional<thumbnails::ImageHeaderInfo> header =
        thumbnails::ReadImageHeader(readPath);

    // Without a readable header, nothing is refused or reduced here, and the decoded picture's own
    // size stands for the full size.
    int reduction = 1;
    if (header) {
        if (!thumbnails::FitsPixelLimit(header->width, header->height)) {
            CVRLog::LogData("CImageThumbnailCreator. Refused " + path + ": " +
                            std::to_string(header->width) + " x " +
                            std::to_string(header->height) + " is beyond the decode limit");
            return false;
        }
        // Only the JPEG decoder scales while decoding; for other formats the
        // library would decode in full and then shrink with a coarser filter.
        if (header->format == thumbnails::ImageFormat::eJpeg) {
            reduction = thumbnails::ChooseReduction(header->width, header->height,
                                                    request->Scale(), request->DisplayWidth(),
                                                    request->DisplayHeight());
        }
    }

    cv::Mat picture;
    try {
        // Decodes from ReadPath, which may name a descriptor the caller holds open; `path` is only
        // used in the log lines.
        picture = cv::imread(readPath, ReducedReadFlag(reduction));
    } catch (const std::exception& e) {
        CVRLog::LogData("CImageThumbnailCreator. Can't decode " + path + ": " + e.what());
        return false;
    }
    // An empty matrix means the decoder could not read the file; this failure is not logged.
    if (picture.empty()) {
        return false;
    }
    // With a header, the full size comes from FullSizeOf, given the decoded size, the header's
    // dimensions and the reduction, so a reduced decode is not taken for the source's real size.
    const cv::Size fullSize =
        header ? thumbnails::FullSizeOf(picture.size(), header->width, header->height, reduction)
               : picture.size();
    return ResizeToOur(picture, fullSize, out, request);
}
