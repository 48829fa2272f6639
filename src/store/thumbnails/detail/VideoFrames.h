#pragma once
// A video opened for the few frames its rendition samples, through FFmpeg's
// own libraries. A sampled position is reached by a seek to the key frame at
// or before it, and only that key frame is decoded: the cost of a sample is
// one frame's decode, however far the next key frame lies. A container that
// cannot seek (no index) is read from its start instead, decoding up to the
// position, which the rendition's deadline bounds.
//
// One thread at a time.

#include <cstdint>
#include <memory>
#include <string>

#include <opencv2/core/mat.hpp>

struct AVFrame;

namespace thumbnails {

// One decoded frame, owned; converted to a picture on any thread.
class CDecodedFrame {
public:
    CDecodedFrame() = default;
    ~CDecodedFrame();
    CDecodedFrame(CDecodedFrame&& other) noexcept;
    CDecodedFrame& operator=(CDecodedFrame&& other) noexcept;
    CDecodedFrame(const CDecodedFrame&) = delete;
    CDecodedFrame& operator=(const CDecodedFrame&) = delete;

    bool Empty() const { return m_frame == nullptr; }
    // The frame in 8-bit BGR; false when it cannot be converted.
    bool ToBgr(cv::Mat& picture) const;

private:
    friend class CVideoFrames;
    // Moves the decoder's frame in; false (the frame dropped) when it has
    // no size.
    bool Take(AVFrame* decoded);
    AVFrame* m_frame = nullptr;
};

class CVideoFrames {
public:
    CVideoFrames();
    ~CVideoFrames();
    CVideoFrames(const CVideoFrames&) = delete;
    CVideoFrames& operator=(const CVideoFrames&) = delete;

    // Opens the video at `path` (`shown` names it in log lines) and its
    // decoder. False (logged) when it holds no video stream that a decoder
    // here reads.
    bool Open(const std::string& path, const std::string& shown);

    // The frame size the stream declares (0 when it declares none).
    int Width() const;
    int Height() const;
    // The counter-clockwise turn (degrees) the stream's display matrix
    // asks for; 0 without one.
    double CounterClockwiseTurn() const;

    // The frame at `fraction` (0 to 1) of the video's length, as a key-frame
    // seek reaches it; the first frame when the length is not known. When
    // the seek lands on a key frame an earlier call decoded, `repeated` is
    // set and `frame` left as it is: the sample is that same frame. False
    // when no frame could be read there.
    bool FrameAt(double fraction, CDecodedFrame& frame, bool& repeated);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace thumbnails
