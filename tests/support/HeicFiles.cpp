/*
 * Encodes an 8-bit BGR OpenCV picture as a HEIC file through libheif. It takes an HEVC encoder,
 * creates an interleaved RGB image of the picture's size, copies the pixels row by row with red
 * and blue swapped, encodes with the requested orientation and writes the context to the file.
 * Each libheif handle is held by a unique_ptr with its libheif release function, so every early
 * return frees what was made so far. Errors come back as text; an empty string means success.
 */
#include "support/HeicFiles.h"

#include <cstring>
#include <memory>

#include <libheif/heif.h>

namespace test_support {
namespace {

// Turns a libheif error into "" for heif_error_Ok, else its message, or "libheif" when the message
// is null, so a failure never reads as success.
std::string Why(const heif_error& error) {
    return error.code == heif_error_Ok ? std::string()
                                       : std::string(error.message ? error.message : "libheif");
}

}  // namespace

std::string WriteHeic(const boost::filesystem::path& file, const cv::Mat& picture,
                      int orientation, int quality) {
    if (picture.type() != CV_8UC3) {
        return "not an 8-bit BGR picture";
    }
    const std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(),
                                                                          heif_context_free);
    heif_encoder* rawEncoder = nullptr;
    std::string why = Why(
        heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder));
    if (!why.empty()) {
        return "no HEVC encoder: " + why;
    }
    const std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(rawEncoder,
                                                                          heif_encoder_release);
    (void)heif_encoder_set_lossy_quality(encoder.get(), quality);
    heif_image* rawImage = nullptr;
    why = Why(heif_image_create(picture.cols, picture.rows, heif_colorspace_RGB,
                                heif_chroma_interleaved_RGB, &rawImage));
    if (!why.empty()) {
        return why;
    }
    const std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, heif_image_release);
    why = Why(heif_image_add_plane(image.get(), heif_channel_interleaved, picture.cols,
                                   picture.rows, 8));
    if (!why.empty()) {
        return why;
    }
    int stride = 0;
    // A row of the plane may be longer than 3 × cols bytes, so each row is addressed by the stride
    // libheif reports.
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < picture.rows; ++y) {
        const uint8_t* bgr = picture.ptr<uint8_t>(y);
        uint8_t* rgb = plane + static_cast<size_t>(y) * static_cast<size_t>(stride);
        for (int x = 0; x < picture.cols; ++x) {
            // BGR to RGB: a pixel stored as (10, 20, 30) is written as (30, 20, 10).
            rgb[3 * x] = bgr[3 * x + 2];
            rgb[3 * x + 1] = bgr[3 * x + 1];
            rgb[3 * x + 2] = bgr[3 * x];
        }
    }
    heif_encoding_options* options = heif_encoding_options_alloc();
    // The EXIF-style orientation number goes straight into the libheif enum, which the encoder
    // turns into the transformation properties.
    options->image_orientation = static_cast<heif_orientation>(orientation);
    why = Why(heif_context_encode_image(context.get(), image.get(), encoder.get(), options,
                                        nullptr));
    // Freed before the result is checked, so the error return below does not leak the options.
    heif_encoding_options_free(options);
    if (!why.empty()) {
        return why;
    }
    return Why(heif_context_write_to_file(context.get(), file.c_str()));
}

}  // namespace test_support
