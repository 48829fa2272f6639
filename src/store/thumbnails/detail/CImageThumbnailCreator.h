#pragma once
// Renditions of still pictures (photos and screenshots).
//
// No state; one thread at a time per object.

#include "store/detail/CThumbnailCreator.h"

class CImageThumbnailCreator : public CThumbnailCreator {
public:
    // Decodes the source in colour (an alpha channel is dropped, EXIF
    // orientation is applied so photos stand upright; a HEIC's own
    // transformations, through libheif) and hands it to ResizeToOur. A JPEG far larger than its rendition is decoded at 1/2,
    // 1/4 or 1/8 scale. False when the file is missing, not a picture the
    // library decodes, larger than the decode limits, or the rendition
    // cannot be made.
    bool Create(std::vector<char>& out, const CMSThumbnail* request) override;
};
