#include "store/detail/CImageThumbnailCreator.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "foundation/CVRLog.h"
#include "store/CMSThumbnail.h"
#include "store/detail/HeifPicture.h"
#include "store/ImageHeader.h"
#include "store/detail/ThumbnailGeometry.h"

namespace {

// Photos stand as the phone showed them: a portrait photo is stored
// landscape with EXIF orientation 6 or 8, and the decoder turns (or mirrors)
// it upright, sizes and crops following the upright picture. The decoder
// does so unless cv::IMREAD_IGNORE_ORIENTATION is among the flags, so that
// flag is never given; the header's orientation tells the rendition which
// way the decoder turned a reduced picture.
int UprightReadFlags(int reduction) {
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
    out.clear();
    const std::string path = request->Source().string();
    const std::string readPath = request->ReadPath();
    const std::optional<thumbnails::ImageHeaderInfo> header =
        thumbnails::ReadImageHeader(readPath);

    // HEIC and the rest of the HEIF family: libheif reads the size from the
    // container before it decodes, and turns the picture upright itself.
    if (!header && thumbnails::IsHeifFile(readPath)) {
        cv::Mat picture;
        if (!thumbnails::DecodeHeif(readPath, path, picture)) {
            return false;
        }
        return ResizeToOur(picture, out, request);
    }
    // The decoders allocate the whole bitmap before they look at a single
    // pixel: a picture whose size is not known first is not decoded.
    if (!header) {
        CVRLog::LogData("CImageThumbnailCreator. Refused " + path +
                        ": its picture size cannot be read from the file");
        return false;
    }
    int reduction = 1;
    // Only the JPEG decoder scales while decoding; for other formats the
    // library would decode in full and then shrink with a coarser filter.
    std::optional<int> fitting;
    if (header->format == thumbnails::ImageFormat::eJpeg) {
        fitting = thumbnails::SmallestFittingReduction(header->width, header->height);
    } else if (thumbnails::FitsPixelLimit(header->width, header->height)) {
        fitting = 1;
    }
    if (!fitting) {
        CVRLog::LogData("CImageThumbnailCreator. Refused " + path + ": " +
                        std::to_string(header->width) + " x " + std::to_string(header->height) +
                        " is beyond the decode limit");
        return false;
    }
    if (header->format == thumbnails::ImageFormat::eJpeg) {
        reduction = std::max(*fitting, thumbnails::ChooseReduction(
                                           header->width, header->height, request->Scale(),
                                           request->DisplayWidth(), request->DisplayHeight()));
    }

    cv::Mat picture;
    try {
        picture = cv::imread(readPath, UprightReadFlags(reduction));
    } catch (const std::exception& e) {
        CVRLog::LogData("CImageThumbnailCreator. Can't decode " + path + ": " + e.what());
        return false;
    }
    if (picture.empty()) {
        return false;
    }
    const cv::Size fullSize = thumbnails::FullSizeOf(picture.size(), header->width,
                                                     header->height, header->orientation,
                                                     reduction);
    return ResizeToOur(picture, fullSize, out, request);
}
