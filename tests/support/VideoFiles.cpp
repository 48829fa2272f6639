#include "support/VideoFiles.h"

// AVI (RIFF): chunks of fourcc (4), size (4, little-endian), data, padded
// to an even size; a "LIST" chunk's data is a fourcc type and more chunks.
// The "hdrl" list holds "avih" (dwTotalFrames at data offset 16) and one
// "strl" list per stream with "strh" (dwLength at data offset 32); "movi"
// holds the frames, "idx1" one 16-byte entry per frame (chunk id, flags,
// offset from the "movi" type, size); flag 0x10 marks a key frame.
//
// MP4 (ISO/IEC 14496-12): boxes of size (4, big-endian, 1: a 64-bit size
// follows the type), type (4) and data; "moov" holds "trak", which holds
// "tkhd". A version 0 track header's matrix {a, b, u, c, d, v, x, y, w}
// starts 48 bytes into the box (60 for version 1); a point (p, q) is shown
// at (a p + c q + x, b p + d q + y), a, b, c, d, x and y in 16.16 fixed
// point, u, v and w in 2.30.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "support/FileContents.h"

namespace fs = boost::filesystem;

namespace test_support {
namespace {

uint32_t Little32(const std::string& bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
           static_cast<uint8_t>(bytes[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

void PutLittle32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
}

std::string Little32Text(uint32_t value) {
    std::string bytes(4, '\0');
    PutLittle32(bytes, 0, value);
    return bytes;
}

uint64_t Big32(const std::string& bytes, size_t at) {
    return static_cast<uint64_t>(static_cast<uint8_t>(bytes[at])) << 24 |
           static_cast<uint8_t>(bytes[at + 1]) << 16 | static_cast<uint8_t>(bytes[at + 2]) << 8 |
           static_cast<uint8_t>(bytes[at + 3]);
}

void PutBig32(std::string& bytes, size_t at, int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(bits >> (24 - 8 * i));
    }
}

struct RiffChunk {
    std::string id;
    size_t offset;         // of the chunk's id
    uint32_t size;         // of its data
    std::string listType;  // for "LIST" and "RIFF"

    size_t End() const { return offset + 8 + size + (size & 1); }
};

// The chunks in [from, to); empty when one runs past `to`.
std::vector<RiffChunk> Chunks(const std::string& bytes, size_t from, size_t to) {
    std::vector<RiffChunk> chunks;
    while (from + 8 <= to) {
        RiffChunk chunk{bytes.substr(from, 4), from, Little32(bytes, from + 4), ""};
        if (chunk.offset + 8 + chunk.size > to) {
            return {};
        }
        if ((chunk.id == "LIST" || chunk.id == "RIFF") && chunk.size >= 4) {
            chunk.listType = bytes.substr(from + 8, 4);
        }
        chunks.push_back(chunk);
        from = chunk.End();
    }
    return chunks;
}

const RiffChunk* FindList(const std::vector<RiffChunk>& chunks, const std::string& type) {
    for (const RiffChunk& chunk : chunks) {
        if (chunk.id == "LIST" && chunk.listType == type) {
            return &chunk;
        }
    }
    return nullptr;
}

// Sets the frame counts of the main header and the stream header in the
// "hdrl" list `header` (its own bytes, from its "LIST" id on).
bool SetFrameCount(std::string& header, uint32_t frames) {
    bool main = false;
    bool stream = false;
    for (const RiffChunk& chunk : Chunks(header, 12, header.size())) {
        if (chunk.id == "avih" && chunk.size >= 20) {
            PutLittle32(header, chunk.offset + 8 + 16, frames);
            main = true;
        }
        if (chunk.id == "LIST" && chunk.listType == "strl") {
            for (const RiffChunk& inner : Chunks(header, chunk.offset + 12, chunk.End())) {
                if (inner.id == "strh" && inner.size >= 36) {
                    PutLittle32(header, inner.offset + 8 + 32, frames);
                    stream = true;
                }
            }
        }
    }
    return main && stream;
}

// A picture with smooth gradients: cheap to code, and every predicted frame
// that repeats it codes to almost nothing.
cv::Mat Gradient(int width, int height) {
    cv::Mat picture(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        cv::Vec3b* row = picture.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            row[x] = cv::Vec3b(uchar(x * 255 / width), uchar(y * 255 / height), 128);
        }
    }
    return picture;
}

bool WriteFrames(const fs::path& file, const std::vector<cv::Mat>& frames) {
    return WriteVideoFrames(file, frames, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 30);
}

// The matrix of a clockwise turn of a width x height picture, translated
// so that the turned picture starts at the origin again.
std::vector<int32_t> TurnMatrix(int clockwiseDegrees, int width, int height) {
    const int32_t one = 1 << 16;
    const int32_t w = 1 << 30;
    switch (clockwiseDegrees) {
        case 90:
            return {0, one, 0, -one, 0, 0, height * one, 0, w};
        case 180:
            return {-one, 0, 0, 0, -one, 0, width * one, height * one, w};
        case 270:
            return {0, -one, 0, one, 0, 0, 0, width * one, w};
        default:
            return {one, 0, 0, 0, one, 0, 0, 0, w};
    }
}

// The offset of the first box of `type` in [from, to), or npos.
size_t FindBox(const std::string& bytes, size_t from, size_t to, const std::string& type) {
    while (from + 8 <= to) {
        uint64_t size = Big32(bytes, from);
        size_t header = 8;
        if (size == 1 && from + 16 <= to) {
            size = Big32(bytes, from + 8) << 32 | Big32(bytes, from + 12);
            header = 16;
        } else if (size == 0) {
            size = to - from;
        }
        if (size < header || from + size > to) {
            return std::string::npos;
        }
        if (bytes.compare(from + 4, 4, type) == 0) {
            return from;
        }
        from += size;
    }
    return std::string::npos;
}

size_t BoxEnd(const std::string& bytes, size_t box) {
    return box + Big32(bytes, box);
}

}  // namespace

bool WriteVideoFrames(const fs::path& file, const std::vector<cv::Mat>& frames, int fourcc,
                      double fps) {
    cv::VideoWriter writer(file.string(), cv::CAP_FFMPEG, fourcc, fps, frames.front().size());
    if (!writer.isOpened()) {
        return false;
    }
    for (const cv::Mat& frame : frames) {
        writer.write(frame);
    }
    writer.release();
    return true;
}

bool WriteOneKeyFrameVideo(const fs::path& file, int width, int height, int predicted,
                           bool keyFrameIndexed) {
    // Three frames: the key frame, then two predicted ones; the second
    // repeats an already repeated picture, as every later one will.
    const fs::path sample = file.string() + ".sample.avi";
    const cv::Mat picture = Gradient(width, height);
    if (!WriteFrames(sample, {picture, picture, picture})) {
        return false;
    }
    const std::string bytes = ReadWholeFile(sample);
    fs::remove(sample);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) {
        return false;
    }
    const std::vector<RiffChunk> top = Chunks(bytes, 12, bytes.size());
    const RiffChunk* headerList = FindList(top, "hdrl");
    const RiffChunk* frameList = FindList(top, "movi");
    if (headerList == nullptr || frameList == nullptr) {
        return false;
    }
    const std::vector<RiffChunk> frames = Chunks(bytes, frameList->offset + 12, frameList->End());
    if (frames.size() < 3) {
        return false;
    }
    std::string header = bytes.substr(headerList->offset, headerList->End() - headerList->offset);
    if (!SetFrameCount(header, static_cast<uint32_t>(predicted + 1))) {
        return false;
    }
    const RiffChunk& key = frames.front();
    const RiffChunk& repeat = frames.back();
    const std::string keyBytes = bytes.substr(key.offset, key.End() - key.offset);
    const std::string repeatBytes = bytes.substr(repeat.offset, repeat.End() - repeat.offset);

    std::string index;
    uint32_t at = 4;  // past the "movi" type
    for (int i = 0; i <= predicted; ++i) {
        const RiffChunk& chunk = i == 0 ? key : repeat;
        const bool markedKey = keyFrameIndexed ? i == 0 : i == predicted;
        index += chunk.id + Little32Text(markedKey ? 0x10 : 0) + Little32Text(at) +
                 Little32Text(chunk.size);
        at += static_cast<uint32_t>(chunk.End() - chunk.offset);
    }
    const uint64_t frameListSize = at;
    const uint64_t riffSize = 4 + header.size() + 8 + frameListSize + 8 + index.size();
    if (riffSize > UINT32_MAX) {
        return false;
    }
    fs::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "RIFF" << Little32Text(static_cast<uint32_t>(riffSize)) << "AVI " << header << "LIST"
        << Little32Text(static_cast<uint32_t>(frameListSize)) << "movi" << keyBytes;
    for (int i = 0; i < predicted; ++i) {
        out << repeatBytes;
    }
    out << "idx1" << Little32Text(static_cast<uint32_t>(index.size())) << index;
    return static_cast<bool>(out.flush());
}

bool WriteTurnedVideo(const fs::path& file, const cv::Mat& frame, int frames,
                      int clockwiseDegrees) {
    if (!WriteFrames(file, std::vector<cv::Mat>(static_cast<size_t>(frames), frame))) {
        return false;
    }
    std::string bytes = ReadWholeFile(file);
    const size_t movie = FindBox(bytes, 0, bytes.size(), "moov");
    if (movie == std::string::npos) {
        return false;
    }
    const size_t track = FindBox(bytes, movie + 8, BoxEnd(bytes, movie), "trak");
    if (track == std::string::npos) {
        return false;
    }
    const size_t trackHeader = FindBox(bytes, track + 8, BoxEnd(bytes, track), "tkhd");
    if (trackHeader == std::string::npos) {
        return false;
    }
    const size_t matrix = trackHeader + (bytes[trackHeader + 8] == 1 ? 60 : 48);
    if (matrix + 36 > BoxEnd(bytes, trackHeader)) {
        return false;
    }
    const std::vector<int32_t> values = TurnMatrix(clockwiseDegrees, frame.cols, frame.rows);
    for (size_t i = 0; i < values.size(); ++i) {
        PutBig32(bytes, matrix + 4 * i, values[i]);
    }
    WriteWholeFile(file, bytes);
    return true;
}

}  // namespace test_support
