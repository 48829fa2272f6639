/*
 * Recognises HEIF files by their leading bytes and decodes their primary picture through libheif
 * into an 8-bit BGR cv::Mat. Each libheif object is held by a unique_ptr whose deleter is one of
 * the small functor structs, so every early return frees whatever context, handle, options and
 * image had been taken. DecodeHeif reads the container and checks the primary picture's size
 * against a pixel budget derived from the shared decode limit. It then decodes to interleaved RGB
 * and converts that to BGR. Failures are logged through Failed and returned as false, and
 * exceptions from the OpenCV steps are caught and handled the same way.
 */
#include "store/detail/HeifPicture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <memory>

#include <libheif/heif.h>
#include <opencv2/imgproc.hpp>

#include "foundation/CVRLog.h"
#include "foundation/FdIo.h"
#include "foundation/UniqueFd.h"
#include "store/detail/ThumbnailGeometry.h"

namespace thumbnails {
namespace {

// The decoder holds the coded picture, its planes as decoded (1.5 bytes a
// pixel for 8-bit 4:2:0, twice that above 8 bits), a turned copy and the
// interleaved RGB it hands over; the rendition adds the BGR copy. About
// ten bytes a pixel at the peak, against three for the other formats.
constexpr uint64_t kHeifBytesPerPixel = 10;

// The bytes the file type check needs: the "ftyp" box with a few brands.
constexpr size_t kTypeBytes = 64;

// Deleter that lets std::unique_ptr free a heif_context; the three structs below do the same for
// their own libheif types.
struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

// Returns true and logs one line naming the action (`what`) and the file (`shown`) when libheif
// reports any code other than heif_error_Ok; a null message is logged as a generic text. Each
// caller returns false right after a true result.
bool Failed(const heif_error& error, const std::string& what, const std::string& shown) {
    if (error.code == heif_error_Ok) {
        return false;
    }
    CVRLog::LogData("CImageThumbnailCreator. Can't " + what + " " + shown + ": " +
                    (error.message != nullptr ? error.message : "libheif error"));
    return true;
}

}  // namespace

bool IsHeifFile(const std::string& path) {
    const utils::CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsValid()) {
        return false;
    }
    uint8_t bytes[kTypeBytes];
    const ssize_t got = ReadFullAt(fd.Get(), bytes, sizeof(bytes), 0);
    // Fewer than 12 bytes (an empty or tiny file, or a negative result from the read) counts as
    // not HEIF without asking libheif.
    if (got < 12) {
        return false;
    }
    // Both yes answers count, so a HEIF file whose coding has no decoder here is still recognised.
    const heif_filetype_result type = heif_check_filetype(bytes, static_cast<int>(got));
    return type == heif_filetype_yes_supported || type == heif_filetype_yes_unsupported;
}

bool DecodeHeif(const std::string& path, const std::string& shown, cv::Mat& picture) {
    // Cleared first, so a false return never leaves an earlier picture in the output.
    picture.release();
    try {
        const std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
        if (!context) {
            return false;
        }
        // Reading the container decodes nothing; the size it names is
        // checked before the pixels are.
        const uint64_t maxPixels = kMaxDecodedBytes / kHeifBytesPerPixel;
        // The budget in pixels is 2^30 / 10 = 107374182. For example, 12000 x 8000 (96 million)
        // passes, while 12000 x 9000 (108 million) is refused below.
        if (Failed(heif_context_read_from_file(context.get(), path.c_str(), nullptr), "read",
                   shown)) {
            return false;
        }
        heif_image_handle* rawHandle = nullptr;
        if (Failed(heif_context_get_primary_image_handle(context.get(), &rawHandle),
                   "find the picture of", shown)) {
            return false;
        }
        const std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);
        const int width = heif_image_handle_get_width(handle.get());
        const int height = heif_image_handle_get_height(handle.get());
        // The product is taken in 64 bits so two large int sides cannot overflow; a zero or
        // negative side is refused and logged the same way.
        if (width <= 0 || height <= 0 ||
            static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > maxPixels) {
            CVRLog::LogData("CImageThumbnailCreator. Refused " + shown + ": " +
                            std::to_string(width) + " x " + std::to_string(height) +
                            " is beyond the decode limit");
            return false;
        }
        const std::unique_ptr<heif_decoding_options, OptionsFree> options(
            heif_decoding_options_alloc());
        if (!options) {
            return false;
        }
        options->ignore_transformations = 0;  // upright, as the phone shows it
        options->convert_hdr_to_8bit = 1;     // a 10-bit photo into the 8-bit path
        heif_image* rawImage = nullptr;
        // Asking for interleaved RGB drops any alpha plane; the result is one plane of three bytes
        // a pixel, which the checks below confirm.
        if (Failed(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                                     heif_chroma_interleaved_RGB, options.get()),
                   "decode", shown)) {
            return false;
        }
        const std::unique_ptr<heif_image, ImageRelease> image(rawImage);
        int stride = 0;
        const uint8_t* pixels =
            heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
        const int rows = heif_image_get_height(image.get(), heif_channel_interleaved);
        const int cols = heif_image_get_width(image.get(), heif_channel_interleaved);
        // The Mat is built from the decoded plane's own size and stride, and a missing plane or
        // anything but 8 bits a channel is refused rather than misread.
        if (pixels == nullptr || rows <= 0 || cols <= 0 ||
            heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8) {
            CVRLog::LogData("CImageThumbnailCreator. Can't decode " + shown +
                            ": the decoder gave no 8-bit RGB picture");
            return false;
        }
        // The Mat only wraps libheif's buffer, and cvtColor only reads it; the BGR result is
        // written into a new buffer in `picture`, so it outlives `image`, which is freed at the
        // end of the scope.
        const cv::Mat rgb(rows, cols, CV_8UC3, const_cast<uint8_t*>(pixels),
                          static_cast<size_t>(stride));
        cv::cvtColor(rgb, picture, cv::COLOR_RGB2BGR);
    } catch (const std::exception& e) {
        CVRLog::LogData("CImageThumbnailCreator. Can't decode " + shown + ": " + e.what());
        picture.release();
        return false;
    }
    // Reached only after a conversion; the empty check covers one that produced nothing.
    return !picture.empty();
}

}  // namespace thumbnails
