/*
 * Makes one rendition of a stored photo, screenshot or video in memory. The constructor chooses a
 * creator from the type and an encoder from the extension. Create opens the source as a checked
 * regular file when no descriptor is set, waits for one of the process-wide decode slots, takes a
 * rendition process from the shared pool and has it make the picture within kDecodeSeconds. It
 * then returns the process to the pool. CreateHere runs the creator in this process, and Make
 * wraps Create as a result code.
 */
#include "store/CMSThumbnail.h"

#include <sys/stat.h>

#include <exception>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "foundation/CVRLog.h"
#include "foundation/ResultCodes.h"
#include "foundation/UniqueFd.h"
#include "foundation/WorkSlots.h"
#include "store/CSyncDevice.h"
#include "store/detail/CImageThumbnailCreator.h"
#include "store/detail/CVideoThumbnailCreator.h"
#include "store/RegularFileOpen.h"
#include "store/detail/ThumbnailWorkers.h"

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
    // Built on the first call with room for kDecodesAtOnce decodes, shared by every request in the
    // process.
    static CWorkSlots slots(CMSThumbnail::kDecodesAtOnce);
    return slots;
}

}  // namespace

CMSThumbnail::CMSThumbnail(const boost::filesystem::path& source, MediaFileType type,
                           const FileScaleType& scale, int displayWidth, int displayHeight)
    : m_source(source),
      m_type(type),
      m_creator(CreatorFor(type)),
      m_scale(scale),
      m_displayWidth(displayWidth),
      m_displayHeight(displayHeight) {
    // The comparison is exact, so "photo.PNG" or "photo.png.bak" is encoded as JPEG.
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

std::string CMSThumbnail::ReadPath() const {
    return m_readFd >= 0 ? storage::PathForOpenDescriptor(m_readFd, m_source) : m_source.string();
}

bool CMSThumbnail::Create() {
    // Emptied first, so a failed call never leaves a previous picture behind.
    m_output.clear();
    if (!m_creator) {
        return false;
    }
    // The decoders open files by name and would block on a pipe; without a
    // descriptor checked by the caller, check and hold one here.
    utils::CUniqueFd checked;
    int source = m_readFd;
    if (source < 0) {
        struct stat info {};
        std::string reason;
        // A final symbolic link is followed. `checked` keeps the descriptor open until Create
        // returns, that is, until after the worker has finished with it.
        checked = storage::OpenRegularFileForReading(m_source, info, reason,
                                                     storage::EFinalLink::kFollow);
        if (!checked.IsValid()) {
            CVRLog::LogData("CMSThumbnail. Can't open " + m_source.string() + ": " + reason);
            return false;
        }
        source = checked.Get();
    }
    const thumbnails::RenditionRequest request{m_type, m_scale, m_displayWidth, m_displayHeight,
                                               m_source.string()};
    thumbnails::CThumbnailWorker::EOutcome outcome;
    std::string reason;
    {
        // However many devices ask at once, only this many pictures are
        // held decoded together, each in a process of its own.
        const CWorkSlots::CHolder slot = DecodeSlots().Acquire();
        thumbnails::CThumbnailWorkers& workers = thumbnails::CThumbnailWorkers::Instance();
        std::unique_ptr<thumbnails::CThumbnailWorker> worker = workers.Take();
        try {
            outcome = worker->Make(request, source, kDecodeSeconds, m_output, reason);
        } catch (const std::exception& e) {
            // Memory for the rendition's bytes, say: whatever the process
            // was doing, it is ended rather than reused.
            worker->End(true);
            outcome = thumbnails::CThumbnailWorker::EOutcome::eFailed;
            reason = e.what();
        }
        // Given back whatever the outcome, including a worker ended just above.
        workers.Give(std::move(worker));
    }
    switch (outcome) {
        case thumbnails::CThumbnailWorker::EOutcome::eMade:
            return true;
        case thumbnails::CThumbnailWorker::EOutcome::eNotMade:
            // No line is logged for this outcome.
            break;
        case thumbnails::CThumbnailWorker::EOutcome::eTimedOut:
            CVRLog::LogData("CMSThumbnail. Decoding " + m_source.string() + " took more than " +
                            std::to_string(kDecodeSeconds) + " s: stopped");
            break;
        case thumbnails::CThumbnailWorker::EOutcome::eFailed:
            CVRLog::LogData("CMSThumbnail. No rendition of " + m_source.string() + ": " + reason);
            break;
    }
    // Cleared for every outcome but eMade, so a partial picture from a stopped or failed decode
    // never reaches the caller.
    m_output.clear();
    return false;
}

bool CMSThumbnail::CreateHere() {
    m_output.clear();
    // Cleared again when the creator fails, since it may have written some bytes first. Success
    // also needs a non-empty output.
    if (!m_creator || !m_creator->Create(m_output, this)) {
        m_output.clear();
        return false;
    }
    return !m_output.empty();
}

void CMSThumbnail::EndIdleDecodeProcesses() {
    thumbnails::CThumbnailWorkers::Instance().EndIdle();
}

int CMSThumbnail::Make(const boost::filesystem::path& source, MediaFileType type,
                       FileScaleType scale, int displayWidth, int displayHeight,
                       std::vector<char>& out) {
    out.clear();
    // A local request. Its output is swapped into `out`, so the picture bytes are never copied,
    // and `out` stays empty on failure because it was cleared above.
    CMSThumbnail request(source, type, scale, displayWidth, displayHeight);
    if (!request.Create()) {
        return result::kThumbnailUnsupported;
    }
    out.swap(request.m_output);
    return result::kOk;
}
