// The handlers of the storage folder and of the folder picker's listings.

#include "foundation/ResultCodes.h"
#include "server/CServerCore.h"
#include "store/CMediaSyncFacade.h"
#include "web/FolderListing.h"
#include "web/ReplyText.h"
#include "web/WebPageHandlers.h"

namespace {

// The "Folder" parameter resolved for listing; nullopt (an empty reply)
// for an empty, relative or unusable folder text.
std::optional<std::string> ListingFolder(const ParamMap& params) {
    const std::wstring folder = getAndDecodeParam(params, "Folder");
    if (folder.empty()) {
        return std::nullopt;
    }
    return ResolveListingFolder(ReplyUtf8(folder));
}

}  // namespace

namespace web_pages {

std::string sendSubfolders(const ParamMap& params, const WebPageContext&) {
    const std::optional<std::string> folder = ListingFolder(params);
    return folder ? GetSubfolderJSONLnx(*folder) : std::string();
}

std::string sendFiles(const ParamMap& params, const WebPageContext&) {
    const std::optional<std::string> folder = ListingFolder(params);
    return folder ? getFileListJSONLnx(*folder) : std::string();
}

std::string handleChangeMainFolder(const ParamMap& params, const WebPageContext&) {
    // The core refuses while a device syncs (1009) or the server is busy
    // (101) and keeps two relocations from overlapping.
    const int code =
        CServerCore::Instance()->RelocateStorage(getAndDecodeParam(params, "MainFolder"));
    if (code == CServerCore::kRelocateNoFolder) {
        return "ResendData";
    }
    // A failed copy whose cause is known is answered with it (the page
    // shows a reply that is no code as the reason), figures included.
    if (code == result::kRelocateNoSpace) {
        const std::string reason = CMediaSyncFacade::Instance()->LastMoveFailure();
        if (!reason.empty()) {
            return reason;
        }
    }
    return std::to_string(code);
}

std::string handleRecreateStorage(const ParamMap&, const WebPageContext&) {
    const int code = CMediaSyncFacade::Instance()->RecreateMainFolder();
    CServerCore* core = CServerCore::Instance();
    // Only a lost storage folder is left behind here: a server that is
    // syncing or busy keeps its state.
    if (code == result::kOk && core->GetServerState() == eServerStorageLost) {
        core->SetStorageLost(false);
    }
    return std::to_string(code);
}

}  // namespace web_pages
