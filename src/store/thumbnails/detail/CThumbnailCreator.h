#pragma once
// The family of rendition makers behind CMSThumbnail: each kind of stored
// media (still image, video) has one creator that turns the file into a
// picture, and all of them share ResizeToOur, which cuts, scales and encodes
// that picture as the request asks.
//
// Creators hold no state; one thread at a time per object, any number of
// objects at once.

#include <vector>

#include <opencv2/core/mat.hpp>

class CMSThumbnail;

class CThumbnailCreator {
public:
    CThumbnailCreator() = default;
    CThumbnailCreator(const CThumbnailCreator&) = delete;
    CThumbnailCreator& operator=(const CThumbnailCreator&) = delete;
    virtual ~CThumbnailCreator() = default;

    // Makes the rendition of request->Source() into `out`. True on success;
    // false when the file cannot be turned into a picture or the rendition
    // cannot be made, `out` then holding no usable picture. Throws nothing.
    // REQUIRES: request is not null and outlives the call.
    virtual bool Create(std::vector<char>& out, const CMSThumbnail* request) = 0;

    // Cuts and resizes `picture` as the request's scale asks (the centred
    // square to 200 x 200, or the preview sized by the display), with area
    // interpolation, and encodes it with the request's encoder into `out`.
    // False, `out` emptied, when the target size has a zero side or the
    // library fails. Throws nothing.
    static bool ResizeToOur(const cv::Mat& picture, std::vector<char>& out,
                            const CMSThumbnail* request);

    // As above for a picture decoded at a reduced scale: `fullSize` is the
    // width x height it stands for, which fixes the target size exactly as
    // the full picture would.
    static bool ResizeToOur(const cv::Mat& picture, cv::Size fullSize, std::vector<char>& out,
                            const CMSThumbnail* request);
};
