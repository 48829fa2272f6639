#pragma once
// Still pictures in the HEIF container (HEIC, as phones store their photos,
// and whatever else of the family libheif reads), decoded through libheif
// into the picture every other photo's rendition starts from.

#include <string>

#include <opencv2/core/mat.hpp>

namespace thumbnails {

// True when the file at `path` begins as a HEIF file does (its "ftyp" box
// names a brand of the family), whether or not a decoder for it is here.
bool IsHeifFile(const std::string& path);

// Decodes the primary picture of the HEIF file at `path` (`shown` names it
// in log lines) as the phone shows it: turned and mirrored as its
// transformation properties say, cropped as its clean aperture says, alpha
// dropped, in 8-bit BGR. Its size is read from the container and checked
// against the decode limit before a pixel is decoded. False (logged) when
// the file cannot be read, no decoder for its coding is installed, the
// picture is beyond the limit or the decoder fails. Throws nothing.
bool DecodeHeif(const std::string& path, const std::string& shown, cv::Mat& picture);

}  // namespace thumbnails
