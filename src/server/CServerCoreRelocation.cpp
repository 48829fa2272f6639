// The guarded relocation of the storage folder. Copying a folder while a
// device writes into it would move half-written files, and two moves at
// once would copy each other's targets, so the checks and the busy state
// that keeps devices out are taken together, under the storage gate's lock,
// under which devices join too.
#include "server/CServerCore.h"

#include "foundation/ResultCodes.h"
#include "server/detail/ServerStateTable.h"
#include "store/CFileSurveyor.h"
#include "store/CMediaSyncFacade.h"

int CServerCore::RelocateStorage(const std::wstring& folder, bool makeParents) {
    CStorageGate::CExclusive exclusive;
    const int refused = m_fileSurveyor->Gate().EnterExclusive(
        [this] {
            utils::CAutoLock lock(m_stateSection);
            if (!m_syncList.IsEmpty() || m_state == eServerSyncing) {
                return result::kRelocateWhileSyncing;
            }
            if (m_state == eServerBusy || m_relocating) {
                return result::kServerBusy;
            }
            m_relocating = true;
            Move(server_detail::StateEvent::eBusy);
            return result::kOk;
        },
        exclusive);
    if (refused != result::kOk) {
        return refused;
    }
    // The move itself runs outside the state lock: it may take minutes, and
    // the state must stay readable meanwhile. The gate stays exclusive, so
    // no upload, listing or send reaches either folder until it ends.
    const int code =
        folder.empty() ? kRelocateNoFolder : CMediaSyncFacade::Instance()->SetMainFolderPath(folder, makeParents);
    {
        utils::CAutoLock lock(m_stateSection);
        Move(server_detail::StateEvent::eBusyEnded);
        m_relocating = false;
    }
    exclusive.Release();
    // Leaving busy made the server ready; a move that failed while the
    // storage was lost leaves it lost.
    CheckStorageFolder();
    return code;
}
