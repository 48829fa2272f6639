// The facade's listing, browsing and sending operations: plain forwards to
// the storage manager.

#include "store/CMediaSyncFacade.h"

#include <boost/filesystem/path.hpp>

#include "foundation/TextHelpers.h"
#include "store/CFileSurveyor.h"

int CMediaSyncFacade::GetMediaFileListExt(CMediaFileListExt& out,
                                          const CRequestMediaFileList& request) const {
    return CFileSurveyor::Instance()->GetMediaFileListExt(out, request, false);
}

int CMediaSyncFacade::CountNewFiles(const CSyncDevice& device, CNewFilesInfo& info) const {
    return CFileSurveyor::Instance()->CountNewFiles(device.mac, info);
}

bool CMediaSyncFacade::SendMediaFile(CMediaFileExt file, IMediaConnection& connection,
                                     const FileScaleType& scale) {
    return CFileSurveyor::Instance()->SendMediaFile(file, connection, scale);
}

bool CMediaSyncFacade::SendBalancedFile(CBalancedFileInfo info, IMediaConnection& connection) {
    return CFileSurveyor::Instance()->SendBalancedFile(info, connection);
}

bool CMediaSyncFacade::SendFileToSocket(IMediaConnection& connection,
                                        const std::wstring& path) const {
    return CFileSurveyor::Instance()->SendFileToSocket(connection,
                                                       boost::filesystem::path(utf16_to_utf8(path)));
}
