#include "store/CMSThumbnail.h"

#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>

#include "foundation/CVRLog.h"
#include "foundation/ResultCodes.h"
#include "foundation/UniqueFd.h"
#include "foundation/WorkSlots.h"
#include "store/CImageThumbnailCreator.h"
#include "store/CSyncDevice.h"
#include "store/CVideoThumbnailCreator.h"
#include "store/detail/RegularFileOpen.h"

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

CWorkSlots& DecodeSlots() {
    static CWorkSlots slots(CMSThumbnail::kDecodesAtOnce);
    return slots;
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
    // The decoders open files by name and would block on a pipe; without a
    // descriptor checked by the caller, check and hold one here.
    utils::CUniqueFd checked;
    if (m_readPath.empty()) {
        struct stat info {};
        std::string reason;
        checked = storage::OpenRegularFileForReading(m_source, info, reason,
                                                     storage::EFinalLink::kFollow);
        if (!checked.IsValid()) {
            CVRLog::LogData("CMSThumbnail. Can't open " + m_source.string() + ": " + reason);
            return false;
        }
        m_readPath = storage::PathForOpenDescriptor(checked.Get(), m_source);
    }
    bool created = false;
    {
        // However many devices ask at once, only this many pictures are
        // held decoded together.
        const CWorkSlots::CHolder slot = DecodeSlots().Acquire();
        created = m_creator->Create(m_output, this);
    }
    if (checked.IsValid()) {
        m_readPath.clear();
    }
    if (!created) {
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
