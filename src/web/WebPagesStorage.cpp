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
    const std::wstring folder = getAndDecodeParam(params, "MainFolder");
    const bool makeParents = getAndDecodeParam(params, "MakeParents") == L"1";
    const int code = CServerCore::Instance()->RelocateStorage(folder, makeParents);
    if (code == CServerCore::kRelocateNoFolder) {
        return "ResendData";
    }
    // A refusal for a missing parent has its own answer, so the page can
    // ask whether to make it and send the move again with MakeParents=1.
    if (code == result::kRelocateNoSpace && !makeParents &&
        CMediaSyncFacade::Instance()->StorageParentMissing(folder)) {
        return "1007 ParentMissing";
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

std::string handleRecreateStorage(const ParamMap& params, const WebPageContext&) {
    const bool confirmed = getAndDecodeParam(params, "OtherDisk") == L"1";
    std::string recorded;
    std::string landing;
    if (!confirmed && CMediaSyncFacade::Instance()->RecreateLandsElsewhere(recorded, landing)) {
        // The page asks, naming both, and sends OtherDisk=1 when the user
        // agrees; nothing is made meanwhile.
        return "OtherDisk\n" + recorded + "\n" + landing;
    }
    const int code = CMediaSyncFacade::Instance()->RecreateMainFolder(confirmed);
    CServerCore* core = CServerCore::Instance();
    // Only a lost storage folder is left behind here: a server that is
    // syncing or busy keeps its state.
    if (code == result::kOk && core->GetServerState() == eServerStorageLost) {
        core->SetStorageLost(false);
    }
    return std::to_string(code);
}

}  // namespace web_pages
