// A device that comes back on a new connection while its old one still
// holds its place: a phone that walked out of Wi-Fi range leaves a
// connection that does not close but goes silent, and its return must not
// be refused until the server has given that one up. The newcomer has
// authorised like any other; the old connection is ended only when it has
// not heard from the device for a while, so a live transfer is never cut by
// a second connection.

#include <chrono>
#include <thread>

#include "foundation/CVRLog.h"
#include "foundation/ResultCodes.h"
#include "server/CServerConnection.h"
#include "server/CServerCore.h"
#include "store/CFileSurveyor.h"

bool CServerConnection::HoldsPlaceOf(ConnType type, const std::string& mac) const {
    utils::CAutoLock lock(m_registrationSection);
    return m_type == type && !m_registeredMac.empty() && m_registeredMac == mac;
}

int CServerConnection::JoinListReplacingSilent(int (CServerCore::*join)(const CSyncDevice&)) {
    CServerCore* core = CServerCore::Instance();
    // Every attempt joins under the storage gate's lock, where a move of
    // the storage looks for devices: 101 while one runs. The wait for the
    // silent connection below holds no lock.
    const auto joinGated = [this, core, join] {
        return CFileSurveyor::Instance()->Gate().Admit(
            [this, core, join] { return (core->*join)(m_device); });
    };
    int code = joinGated();
    if (code == result::kDeviceAlreadyConnected) {
        const std::string mac = m_device.mac;
        const ConnType type = m_type;
        const std::string why = "The device connected again while this connection had not heard "
                                "from it for " +
                                std::to_string(kSilentReplacedAfterMs / 1000) +
                                " s; this one is closed";
        const size_t ended = core->GetMainPool().EndMatching(
            [this, type, &mac](const CIncomingConnection& listed) {
                if (&listed == this) {
                    return false;
                }
                const auto* other = dynamic_cast<const CServerConnection*>(&listed);
                return other != nullptr && other->HoldsPlaceOf(type, mac) &&
                       other->MillisecondsSincePeerHeard() >= kSilentReplacedAfterMs;
            },
            why);
        // The old connection leaves the list as it ends, once its thread is
        // out of whatever it was doing (a file's write is finished first).
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(kReplacedLeavesWithinMs);
        while (ended != 0 && code == result::kDeviceAlreadyConnected &&
               Clock::now() < deadline && !GetIsTerminating()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            code = joinGated();
        }
        if (ended != 0) {
            CVRLog::LogData(GetConnectionInfo() + (code == result::kOk
                                                       ? " Took the place of the silent connection"
                                                       : " The silent connection has not left yet"));
        }
    }
    if (code == result::kOk) {
        utils::CAutoLock lock(m_registrationSection);
        m_registeredMac = m_device.mac;
    }
    return code;
}
