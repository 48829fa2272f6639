// Compiled as a file of the thumbnails room: its own internals are in reach.
#include "store/detail/HeaderBytes.h"
#include "store/CMSThumbnail.h"
