#pragma once
// HEIC photos as phones store them (HEVC in the HEIF container), made with
// the packaged encoder behind libheif (x265).

#include <string>

#include <boost/filesystem/path.hpp>
#include <opencv2/core/mat.hpp>

namespace test_support {

// Writes the 8-bit BGR `picture` (even sides) as a HEIC whose
// transformation properties ask a viewer to show it as EXIF orientation
// `orientation` (1 to 8) would; "" on success, else why not.
std::string WriteHeic(const boost::filesystem::path& file, const cv::Mat& picture,
                      int orientation = 1, int quality = 90);

}  // namespace test_support
