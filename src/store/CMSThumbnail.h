#pragma once
// One request for a rendition of a stored file (a 200 x 200 square thumbnail
// or a preview sized for the requesting device's display), made in memory
// for the storage manager to send; nothing is written to disk or cached.
//
// One thread at a time; each request builds its own object, so any number
// may be made at once on different connection threads (their decodes take
// turns, kDecodesAtOnce at a time).

#include <memory>
#include <string>
#include <utility>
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

    // Empties the output, then makes the rendition. True exactly when the
    // output holds an encoded picture; false for a type without a creator and
    // for every failure of the creator (output then empty).
    [[nodiscard]] bool Create();

    // The same as a result code for a device's reply: result::kOk with the
    // encoded picture in `out`, or result::kThumbnailUnsupported with `out`
    // empty.
    [[nodiscard]] static int Make(const boost::filesystem::path& source, MediaFileType type,
                                  FileScaleType scale, int displayWidth, int displayHeight,
                                  std::vector<char>& out);

    const std::vector<char>& Output() const { return m_output; }
    const boost::filesystem::path& Source() const { return m_source; }
    // Where the decoders open the source: the source itself unless set, or
    // a name for a descriptor the caller already opened and checked (which
    // must stay open until Create returns).
    void SetReadPath(std::string readPath) { m_readPath = std::move(readPath); }
    std::string ReadPath() const { return m_readPath.empty() ? m_source.string() : m_readPath; }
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
    std::string m_readPath;
    std::string m_extension;
    std::vector<int> m_encoderParameters;
    std::unique_ptr<CThumbnailCreator> m_creator;  // null: no rendition for this type
    const FileScaleType m_scale;
    // Copied from the device record at construction, so the request does not
    // depend on the record's lifetime.
    const int m_displayWidth;
    const int m_displayHeight;
};
