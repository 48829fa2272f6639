#include "server/detail/PendingPushDialogue.h"

#include <algorithm>
#include <utility>

#include "foundation/CVRLog.h"
#include "foundation/ResultCodes.h"
#include "protocol/CommandId.h"
#include "server/EventDispatcher.h"

CPendingPushDialogue::CPendingPushDialogue(const std::string& connectionName,
                                           const CSyncDevice& device, OfferFiller fillOffer)
    : m_connectionName(connectionName), m_device(device), m_fillOffer(std::move(fillOffer)) {}

int CPendingPushDialogue::LastSentCommand() const {
    switch (m_state) {
        case State::eNothingAsked:
            return 0;
        case State::eNothingPending:
            return eNotPendingTasks;
        case State::eTaskOffered:
            return ePendingTaskIntent;
        case State::eFileOffered:
            return ePendingFileIntent;
        case State::eFileSent:
            return eSendPendingFile;
    }
    return 0;
}

PendingAction CPendingPushDialogue::FinishTask() {
    if (m_taskFailed != 0) {
        EventDispatcher::Instance()->SendPendingFailedFinish(m_errorCodes, m_device.name,
                                                             m_taskTotal, m_taskFailed);
    }
    m_currentFile.clear();
    m_files.clear();
    m_fileInFlight = false;
    m_taskTotal = 0;
    m_taskFailed = 0;
    m_errorCodes.clear();
    return PendingAction::eWaitForTask;
}

PendingAction CPendingPushDialogue::NoTask() {
    m_state = State::eNothingPending;
    return PendingAction::eSendNothingPending;
}

PendingAction CPendingPushDialogue::TaskArrived(PreparedPendingTask task) {
    if (!task.prepared || task.files.empty()) {
        EventDispatcher::Instance()->SendMsg(L"STR_PENDING_FILE_FAILED", {L"", m_device.name});
        CVRLog::LogData(m_connectionName + " Can't send task.");
        return NoTask();
    }
    // The device is offered what can be sent; the user's figures also hold
    // what the folders held that cannot, counted as failed.
    m_files = std::move(task.files);
    m_taskOffer = task.offer;
    m_taskTotal = static_cast<int>(m_files.size()) + task.leftOut;
    for (int i = 0; i < task.leftOut; ++i) {
        SavePendingFileError(result::kFailed);
    }
    m_state = State::eTaskOffered;
    return PendingAction::eSendTaskOffer;
}

PendingAction CPendingPushDialogue::OnStandardResponse(int code) {
    switch (m_state) {
        case State::eNothingPending:
            return FinishTask();
        case State::eFileSent:
            m_fileInFlight = false;
            if (code != result::kOk) {
                SavePendingFileError(code);
            }
            return ProceedNextPendingFile();
        case State::eTaskOffered:
            if (code == result::kOk) {
                return ProceedNextPendingFile();
            }
            // Refused whole: the user hears why, and nothing counts as
            // failed (not even what the folders held that could not be
            // sent).
            EventDispatcher::Instance()->SendMsg(
                code == result::kNotEnoughSpace ? L"STR_PENDING_TASK_FAILED_FREE_SPACE" : L"",
                {m_device.name});
            CVRLog::LogData(m_connectionName + " Can't send task.");
            m_taskFailed = 0;
            return FinishTask();
        case State::eNothingAsked:
        case State::eFileOffered:
            break;
    }
    CVRLog::LogData(m_connectionName +
                    " ProcessPendingResponse. Incorrect response for last command. " +
                    std::to_string(LastSentCommand()));
    return PendingAction::eEnd;
}

PendingAction CPendingPushDialogue::OnIntentResponse(int code) {
    // Only an offer is answered by 3001; taken at any other time it would
    // send the last file again into a stream the device no longer expects.
    if (m_state != State::eFileOffered) {
        CVRLog::LogData(m_connectionName +
                        " SendPendingFiles. Incorrect response for last command. " +
                        std::to_string(LastSentCommand()));
        return PendingAction::eEnd;
    }
    if (code == result::kOk) {
        m_state = State::eFileSent;
        return PendingAction::eSendFile;
    }
    SavePendingFileError(code);
    if (code == result::kNotEnoughSpace) {
        // The device is full: nothing still waiting will arrive either.
        m_taskFailed += static_cast<int>(m_files.size());
        m_files.clear();
        return FinishTask();
    }
    return ProceedNextPendingFile();
}

PendingAction CPendingPushDialogue::FileNotSent(bool connectionFailed) {
    AbandonPendingTask(connectionFailed ? result::kConnectionError : result::kFailed);
    return PendingAction::eEnd;
}

void CPendingPushDialogue::ConnectionEnds() {
    if (m_taskTotal > 0) {
        // Ended in the middle of a task: what has not arrived has failed,
        // and the user must not take silence for success.
        AbandonPendingTask(result::kConnectionError);
    }
}

PendingAction CPendingPushDialogue::ProceedNextPendingFile() {
    while (!m_files.empty()) {
        const PendingPath file = std::move(m_files.front());
        m_files.pop_front();
        m_currentFile = file.fullPath;
        CPendingFileIntentRequest request;
        if (m_fillOffer(request, file)) {
            m_fileOffer = request;
            m_fileInFlight = true;
            m_state = State::eFileOffered;
            return PendingAction::eSendFileOffer;
        }
        // Gone since the task was announced: counted, and the next one.
        SavePendingFileError(result::kFailed);
    }
    return NoTask();
}

void CPendingPushDialogue::KeepCode(int code) {
    if (std::find(m_errorCodes.begin(), m_errorCodes.end(), code) == m_errorCodes.end()) {
        m_errorCodes.push_back(code);
    }
}

void CPendingPushDialogue::SavePendingFileError(int code) {
    KeepCode(code);
    ++m_taskFailed;
    m_fileInFlight = false;
}

void CPendingPushDialogue::AbandonPendingTask(int code) {
    const int undelivered = static_cast<int>(m_files.size()) + (m_fileInFlight ? 1 : 0);
    if (undelivered > 0) {
        m_taskFailed += undelivered;
        KeepCode(code);
    }
    (void)FinishTask();
}
