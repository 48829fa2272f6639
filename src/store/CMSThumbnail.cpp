#include "store/CMSThumbnail.h"

#include <opencv2/imgcodecs.hpp>

#include "foundation/ResultCodes.h"
#include "store/CImageThumbnailCreator.h"
#include "store/CSyncDevice.h"
#include "store/CVideoThumbnailCreator.h"

namespace {

// Only photos, screenshots and videos have a rendition; custom files and the
// Sync Folder may hold anything.
std::unique_ptr<CThumbnailCreator> CreatorFor(MediaFileType type) {
    switch (type) {
        case kPhotoFile:
        case kScreenshotFile:
            return std::make_unique<CImageThumbnailCreator>();
        case kVideoFile:
            return std::make_unique<CVideoThumbnailCreator>();
        default:
            return nullptr;
    }
}

}  // namespace

CMSThumbnail::CMSThumbnail(const boost::filesystem::path& source, MediaFileType type,
                           const FileScaleType& scale, int displayWidth, int displayHeight)
    : m_source(source),
      m_creator(CreatorFor(type)),
      m_scale(scale),
      m_displayWidth(displayWidth),
      m_displayHeight(displayHeight) {
    if (source.extension().string() == ".png") {
        m_extension = ".png";
        m_encoderParameters = {cv::IMWRITE_PNG_COMPRESSION, 9};
    } else {
        m_extension = ".jpg";
        m_encoderParameters = {cv::IMWRITE_JPEG_QUALITY, 50};
    }
}

CMSThumbnail::CMSThumbnail(const boost::filesystem::path& source, MediaFileType type,
                           const FileScaleType& scale, const CSyncDevice& device)
    : CMSThumbnail(source, type, scale, device.displayWidth, device.displayHeight) {}

// Out of line, where CThumbnailCreator is complete, for the unique_ptr.
CMSThumbnail::~CMSThumbnail() = default;

bool CMSThumbnail::Create() {
    m_output.clear();
    if (!m_creator) {
        return false;
    }
    if (!m_creator->Create(m_output, this)) {
        m_output.clear();
        return false;
    }
    return !m_output.empty();
}

int CMSThumbnail::Make(const boost::filesystem::path& source, MediaFileType type,
                       FileScaleType scale, int displayWidth, int displayHeight,
                       std::vector<char>& out) {
    out.clear();
    CMSThumbnail request(source, type, scale, displayWidth, displayHeight);
    if (!request.Create()) {
        return result::kThumbnailUnsupported;
    }
    out.swap(request.m_output);
    return result::kOk;
}
