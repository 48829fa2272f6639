#include "store/detail/VideoFrames.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <opencv2/imgproc.hpp>

#include "foundation/CVRLog.h"

namespace thumbnails {

namespace {

// 8-bit BGR of `decoded`.
bool ConvertToBgr(const AVFrame* decoded, cv::Mat& frame) {
    const int width = decoded->width;
    const int height = decoded->height;
    if (width <= 0 || height <= 0) {
        return false;
    }
    // Most phone videos: 8-bit 4:2:0 of video range, which the image
    // library converts on every core (the same BT.601 conversion as the
    // general path below, several times faster).
    if (decoded->format == AV_PIX_FMT_YUV420P && width % 2 == 0 && height % 2 == 0) {
        cv::Mat planar(height * 3 / 2, width, CV_8UC1);
        const int half = width / 2;
        for (int y = 0; y < height; ++y) {
            std::memcpy(planar.ptr(y), decoded->data[0] + y * decoded->linesize[0], width);
        }
        // The two chroma planes follow as rows of half the width, two
        // to a row of the planar picture.
        uint8_t* chroma = planar.ptr(height);
        for (int plane = 1; plane <= 2; ++plane) {
            for (int y = 0; y < height / 2; ++y) {
                std::memcpy(chroma, decoded->data[plane] + y * decoded->linesize[plane], half);
                chroma += half;
            }
        }
        cv::cvtColor(planar, frame, cv::COLOR_YUV2BGR_I420);
        return true;
    }
    SwsContext* scaler = sws_getContext(width, height,
                                  static_cast<AVPixelFormat>(decoded->format), width, height,
                                  AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler == nullptr) {
        return false;
    }
    frame.create(height, width, CV_8UC3);
    uint8_t* planes[1] = {frame.data};
    const int strides[1] = {static_cast<int>(frame.step[0])};
    const bool converted = sws_scale(scaler, decoded->data, decoded->linesize, 0, height,
                                     planes, strides) == height;
    sws_freeContext(scaler);
    return converted;
}

}  // namespace

CDecodedFrame::~CDecodedFrame() { av_frame_free(&m_frame); }

CDecodedFrame::CDecodedFrame(CDecodedFrame&& other) noexcept : m_frame(other.m_frame) {
    other.m_frame = nullptr;
}

CDecodedFrame& CDecodedFrame::operator=(CDecodedFrame&& other) noexcept {
    if (this != &other) {
        av_frame_free(&m_frame);
        m_frame = other.m_frame;
        other.m_frame = nullptr;
    }
    return *this;
}

bool CDecodedFrame::Take(AVFrame* decoded) {
    if (decoded->width <= 0 || decoded->height <= 0) {
        av_frame_unref(decoded);
        return false;
    }
    av_frame_free(&m_frame);
    m_frame = av_frame_alloc();
    if (m_frame == nullptr) {
        av_frame_unref(decoded);
        return false;
    }
    av_frame_move_ref(m_frame, decoded);
    return true;
}

bool CDecodedFrame::ToBgr(cv::Mat& picture) const {
    return m_frame != nullptr && ConvertToBgr(m_frame, picture);
}

struct CVideoFrames::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* decoded = nullptr;
    int stream = -1;
    std::string shown;
    // Where the next frame read starts: true once anything was read, so
    // the first sample needs no seek.
    bool readSince = false;
    // The file positions of the key frames decoded so far.
    std::vector<int64_t> decodedKeys;

    ~Impl() {
        av_frame_free(&decoded);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }

    void Log(const std::string& what, int error) const {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(error, text, sizeof(text));
        CVRLog::LogData("CVideoThumbnailCreator. Can't " + what + " " + shown + ": " + text);
    }

    // The key frame a seek landed on: its packet alone is decoded, and the
    // decoder is drained at once rather than fed the frames after it, which
    // a decoder that reorders frames would wait for (and decode). A key
    // frame an earlier sample decoded is not decoded again: `repeated` is
    // set and `at` is its time. False at the end of the stream or when the
    // frame does not decode.
    bool DecodeKeyFrame(bool& repeated, int64_t& at) {
        for (;;) {
            if (av_read_frame(format, packet) < 0) {
                return false;
            }
            // A seek lands on a key frame; any packet before one (of a
            // container whose index says otherwise) is passed over.
            const bool ours = packet->stream_index == stream &&
                              (packet->flags & AV_PKT_FLAG_KEY) != 0;
            if (!ours) {
                av_packet_unref(packet);
                continue;
            }
            const int64_t position = packet->pos;
            const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (position >= 0 && std::find(decodedKeys.begin(), decodedKeys.end(), position) !=
                                     decodedKeys.end()) {
                av_packet_unref(packet);
                repeated = true;
                at = time;
                return true;
            }
            const int sent = avcodec_send_packet(decoder, packet);
            av_packet_unref(packet);
            if (sent < 0) {
                return false;
            }
            (void)avcodec_send_packet(decoder, nullptr);
            if (avcodec_receive_frame(decoder, decoded) != 0) {
                return false;
            }
            if (position >= 0) {
                decodedKeys.push_back(position);
            }
            at = decoded->best_effort_timestamp;
            return true;
        }
    }

    // Decodes until a frame comes out whose time is at least `until` (the
    // first that comes out when `until` is AV_NOPTS_VALUE). False at the
    // end of the stream or on a read error.
    bool DecodeNext(int64_t until) {
        for (;;) {
            int got = avcodec_receive_frame(decoder, decoded);
            if (got == 0) {
                const int64_t at = decoded->best_effort_timestamp;
                if (until == AV_NOPTS_VALUE || at == AV_NOPTS_VALUE || at >= until) {
                    return true;
                }
                continue;
            }
            if (got != AVERROR(EAGAIN)) {
                return false;  // drained to the end, or the decoder failed
            }
            const int read = av_read_frame(format, packet);
            if (read < 0) {
                // The end: what the decoder still holds comes out.
                (void)avcodec_send_packet(decoder, nullptr);
                continue;
            }
            if (packet->stream_index == stream) {
                // A packet the decoder refuses is skipped, as a player does.
                (void)avcodec_send_packet(decoder, packet);
            }
            av_packet_unref(packet);
        }
    }

    // Whether the stream holds a frame at `target`, the key frame decoded
    // lying at `at` before it. A video cut short before the position has no
    // sample there. The container's index answers where it names a frame
    // at or after the position (whose bytes must lie within the file); else
    // the packets up to there are read, not decoded.
    bool Reaches(int64_t at, int64_t target) {
        if (at == AV_NOPTS_VALUE || at >= target) {
            return true;
        }
        AVStream* video = format->streams[stream];
        const AVIndexEntry* entry =
            avformat_index_get_entry_from_timestamp(video, target, AVSEEK_FLAG_ANY);
        if (entry != nullptr && entry->timestamp >= target) {
            const int64_t size = avio_size(format->pb);
            return size < 0 || entry->pos + entry->size <= size;
        }
        for (;;) {
            if (av_read_frame(format, packet) < 0) {
                return false;
            }
            const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const bool ours = packet->stream_index == stream;
            av_packet_unref(packet);
            if (ours && (time == AV_NOPTS_VALUE || time >= target)) {
                return true;
            }
        }
    }

};

CVideoFrames::CVideoFrames() : m_impl(std::make_unique<Impl>()) {}
CVideoFrames::~CVideoFrames() = default;

bool CVideoFrames::Open(const std::string& path, const std::string& shown) {
    Impl& v = *m_impl;
    v.shown = shown;
    // The libraries' own messages would go to the terminal; what fails is
    // logged here.
    av_log_set_level(AV_LOG_QUIET);
    int error = avformat_open_input(&v.format, path.c_str(), nullptr, nullptr);
    if (error < 0) {
        v.Log("open", error);
        return false;
    }
    if ((error = avformat_find_stream_info(v.format, nullptr)) < 0) {
        v.Log("read the streams of", error);
        return false;
    }
    const AVCodec* codec = nullptr;
    v.stream = av_find_best_stream(v.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (v.stream < 0 || codec == nullptr) {
        v.Log("find a video stream in", v.stream < 0 ? v.stream : AVERROR_DECODER_NOT_FOUND);
        return false;
    }
    v.decoder = avcodec_alloc_context3(codec);
    v.packet = av_packet_alloc();
    v.decoded = av_frame_alloc();
    if (v.decoder == nullptr || v.packet == nullptr || v.decoded == nullptr) {
        return false;
    }
    if ((error = avcodec_parameters_to_context(v.decoder,
                                               v.format->streams[v.stream]->codecpar)) < 0) {
        v.Log("set up the decoder of", error);
        return false;
    }
    // Slices in parallel, never frames: frame threads hold back the first
    // frame until as many more have been fed, which a single sample would
    // pay for in decoded frames.
    v.decoder->thread_count = 0;
    v.decoder->thread_type = FF_THREAD_SLICE;
    if ((error = avcodec_open2(v.decoder, codec, nullptr)) < 0) {
        v.Log("open the decoder of", error);
        return false;
    }
    return true;
}

int CVideoFrames::Width() const { return m_impl->format->streams[m_impl->stream]->codecpar->width; }

int CVideoFrames::Height() const {
    return m_impl->format->streams[m_impl->stream]->codecpar->height;
}

double CVideoFrames::CounterClockwiseTurn() const {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(m_impl->format->streams[m_impl->stream],
                                                    AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix == nullptr || size < 9 * sizeof(int32_t)) {
        return 0;
    }
    const double turn = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    return std::isfinite(turn) ? turn : 0;
}

bool CVideoFrames::FrameAt(double fraction, CDecodedFrame& frame, bool& repeated) {
    Impl& v = *m_impl;
    const AVStream* stream = v.format->streams[v.stream];
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    // The position is a frame number, `fraction` of the frames the container
    // counts, at the stream's frame rate; without a count, the same share
    // of its length.
    int64_t target = start;
    const AVRational rate = stream->avg_frame_rate;
    if (stream->nb_frames > 0 && rate.num > 0 && rate.den > 0 && stream->time_base.num > 0) {
        const double frameNumber = std::floor(fraction * static_cast<double>(stream->nb_frames));
        target += static_cast<int64_t>(frameNumber * rate.den * stream->time_base.den /
                                       (static_cast<double>(rate.num) * stream->time_base.num));
    } else {
        int64_t length = stream->duration;
        if (length == AV_NOPTS_VALUE || length <= 0) {
            length = v.format->duration != AV_NOPTS_VALUE && v.format->duration > 0
                         ? av_rescale_q(v.format->duration, AV_TIME_BASE_Q, stream->time_base)
                         : 0;
        }
        target += static_cast<int64_t>(fraction * static_cast<double>(length));
    }
    int64_t until = AV_NOPTS_VALUE;
    if (v.readSince || target > start) {
        if (av_seek_frame(v.format, v.stream, target, AVSEEK_FLAG_BACKWARD) < 0) {
            // No key frame to seek to: from the first frame, decoding up to
            // the position.
            if (av_seek_frame(v.format, v.stream, start, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) <
                0) {
                CVRLog::LogData("CVideoThumbnailCreator. Can't seek in " + v.shown);
                return false;
            }
            until = target;
        }
        avcodec_flush_buffers(v.decoder);
    }
    v.readSince = true;
    repeated = false;
    if (until == AV_NOPTS_VALUE) {
        int64_t at = AV_NOPTS_VALUE;
        if (!v.DecodeKeyFrame(repeated, at)) {
            return false;
        }
        if (repeated) {
            return v.Reaches(at, target);
        }
        if (!frame.Take(v.decoded)) {
            return false;
        }
        return v.Reaches(at, target);
    }
    return v.DecodeNext(until) && frame.Take(v.decoded);
}

}  // namespace thumbnails
