#pragma once
// Renditions of videos: of the frames at 0, 10, 20, 30 and 40 % of the
// video, the one whose encoding is the largest (the most detailed, so rarely
// a black or faded frame) becomes the picture, turned upright as the
// video's display matrix says (a portrait video from a phone is stored
// landscape). Each position is reached by a seek to the key frame at or
// before it, and that key frame is the sample (thumbnails::CVideoFrames).
//
// No state; one thread at a time per object.

#include "store/detail/CThumbnailCreator.h"

class CVideoThumbnailCreator : public CThumbnailCreator {
public:
    // False when the video cannot be opened, its frames are beyond the
    // decode limits, any of the five frames cannot be read (whatever was
    // read before), or the rendition cannot be made.
    bool Create(std::vector<char>& out, const CMSThumbnail* request) override;
};
