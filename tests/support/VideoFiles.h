#pragma once
// Video files of the kinds phones and hostile peers make, built from frames
// the library's own writer encodes and then arranged at the container level,
// so no outside encoder is needed:
// - one key frame followed by many predicted frames, which a seek must
//   decode from the start (the cost of a frame-accurate seek);
// - a video whose track header says how to turn it for display, as a phone
//   held upright records it.

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <opencv2/core/mat.hpp>

namespace test_support {

// Writes `frames` with the library's own writer, with the codec `fourcc` at
// `fps` frames a second; false when no writer for that codec opens.
bool WriteVideoFrames(const boost::filesystem::path& file, const std::vector<cv::Mat>& frames,
                      int fourcc, double fps);

// Writes an AVI (MPEG-4 part 2) of `width` x `height` whose first frame is
// the only key frame and whose `predicted` further frames all repeat the
// picture (one predicted frame, stored `predicted` times). Without
// `keyFrameIndexed` the index marks the last frame as the key frame instead
// of the first, so no sample before the end has a key frame to seek to.
// False when the library has no MPEG-4 writer.
bool WriteOneKeyFrameVideo(const boost::filesystem::path& file, int width, int height,
                           int predicted, bool keyFrameIndexed = true);

// Writes an MP4 (MPEG-4 part 2) of `frames` copies of `frame` whose video
// track matrix turns the picture `clockwiseDegrees` (0, 90, 180 or 270)
// clockwise for display, as ISO/IEC 14496-12 defines the track header's
// matrix. False when the library has no MPEG-4 writer or the file it wrote
// has no track header.
bool WriteTurnedVideo(const boost::filesystem::path& file, const cv::Mat& frame, int frames,
                      int clockwiseDegrees);

}  // namespace test_support
