// Compiled as a file of the thumbnails room: the storage room's internals
// are not in reach, only its public headers.
#include "store/CFileSurveyor.h"
#include "store/detail/UploadClaims.h"
