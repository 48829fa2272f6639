#pragma once
// One request for a rendition of a stored file (a 200 x 200 square thumbnail
// or a preview sized for the requesting device's display), made in memory
// for the storage manager to send; nothing is written to disk or cached.
//
// The decode runs in a rendition process of its own (see
// detail/ThumbnailWorkers.h), bounded to kDecodeSeconds: a picture that
// takes longer has no rendition, and its decode is stopped.
//
// One thread at a time; each request builds its own object, so any number
// may be made at once on different connection threads (their decodes take
// turns, kDecodesAtOnce at a time).

#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "store/MediaFileType.h"

class CSyncDevice;
class CThumbnailCreator;

class CMSThumbnail {
public:
    // Renditions decoded at the same time, process-wide; further requests
    // wait for one to finish.
    static constexpr int kDecodesAtOnce = 2;
    // How long one rendition may take to decode; beyond it the decode is
    // stopped and the request has no rendition.
    static constexpr int kDecodeSeconds = 5;

    // Chooses the creator from `type` (1 photo and 2 screenshot: still
    // image; 4 video; any other: none) and the encoder from the source's
    // extension: exactly ".png" (case-sensitive) gives PNG at compression 9,
    // anything else JPEG at quality 50. `scale` 0 asks for the square, any
    // other value for a preview whose longer side follows the display.
    CMSThumbnail(const boost::filesystem::path& source, MediaFileType type,
                 const FileScaleType& scale, int displayWidth, int displayHeight);
    // The same for the requesting device: only its display size is read,
    // and copied, so the record need not outlive the request.
    CMSThumbnail(const boost::filesystem::path& source, MediaFileType type,
                 const FileScaleType& scale, const CSyncDevice& device);
    CMSThumbnail(const CMSThumbnail&) = delete;
    CMSThumbnail& operator=(const CMSThumbnail&) = delete;
    ~CMSThumbnail();

    // Empties the output, then makes the rendition in a rendition process.
    // True exactly when the output holds an encoded picture; false for a
    // type without a creator, for every failure of the creator, and for a
    // decode stopped at kDecodeSeconds (output then empty). Logs why a
    // rendition process failed or was stopped.
    [[nodiscard]] bool Create();

    // The same in this process, without a time bound: what a rendition
    // process does with each request.
    [[nodiscard]] bool CreateHere();

    // Ends the rendition processes that are idle and waits for them, so
    // that their resources count as this process's children's (a bench) or
    // they are gone before this process exits.
    static void EndIdleDecodeProcesses();

    // The same as a result code for a device's reply: result::kOk with the
    // encoded picture in `out`, or result::kThumbnailUnsupported with `out`
    // empty.
    [[nodiscard]] static int Make(const boost::filesystem::path& source, MediaFileType type,
                                  FileScaleType scale, int displayWidth, int displayHeight,
                                  std::vector<char>& out);

    const std::vector<char>& Output() const { return m_output; }
    const boost::filesystem::path& Source() const { return m_source; }
    // The source as a descriptor the caller already opened and checked
    // (not owned; it must stay open until Create returns). Without one,
    // Create opens and checks the source itself.
    void SetReadDescriptor(int fd) { m_readFd = fd; }
    // Where the decoders open the source: a name for the read descriptor
    // when one is set, else the source itself.
    std::string ReadPath() const;
    // ".png" or ".jpg", as cv::imencode takes it.
    const std::string& Extension() const { return m_extension; }
    // OpenCV encoder parameter pairs: {16, 9} or {1, 50}.
    const std::vector<int>& EncoderParameters() const { return m_encoderParameters; }
    FileScaleType Scale() const { return m_scale; }
    int DisplayWidth() const { return m_displayWidth; }
    int DisplayHeight() const { return m_displayHeight; }

private:
    std::vector<char> m_output;
    const boost::filesystem::path m_source;
    int m_readFd = -1;
    std::string m_extension;
    std::vector<int> m_encoderParameters;
    const MediaFileType m_type;
    std::unique_ptr<CThumbnailCreator> m_creator;  // null: no rendition for this type
    const FileScaleType m_scale;
    // Copied from the device record at construction, so the request does not
    // depend on the record's lifetime.
    const int m_displayWidth;
    const int m_displayHeight;
};
