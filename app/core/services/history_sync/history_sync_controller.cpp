/*
 * Turns the records of a sync source into one observable state, guarded by two timers.
 * beginRequest() starts from a blank state that keeps only the source, onProgress() moves it to
 * inProgress, and onDone() settles it. The stall timer is armed by the request and again by each
 * progress record; the hide timer runs only after a complete sync. cancel() and retryHistorySync()
 * take their target from the state, so both do nothing once it is back to idle.
 */
#include "app/core/services/history_sync/history_sync_controller.h"

#include "app/framework/json/json.h"

namespace ostrel {

HistorySyncStateData HistorySyncStateData::copy(HistorySyncStatus next, Changes changes) const {
    HistorySyncStateData out = *this;
    out.status = next;
    // An absent change means "keep", not "clear": a progress record without a chat leaves the
    // previous chat in place.
    if (changes.currentChatId) out.currentChatId = std::move(changes.currentChatId);
    if (changes.errorMessage) out.errorMessage = std::move(changes.errorMessage);
    if (changes.pushed) out.pushed = *changes.pushed;
    if (changes.seenChatIds) out.seenChatIds = std::move(*changes.seenChatIds);
    if (changes.total) out.total = changes.total;
    return out;
}

HistorySyncController::HistorySyncController(HistoryTransitSend send, std::shared_ptr<Scheduler> scheduler)
    : m_send(std::move(send)), m_scheduler(std::move(scheduler)) {}

HistorySyncController::~HistorySyncController() = default;

QCoro::Task<void> HistorySyncController::beginRequest(QString requesterDeviceId, QString sourceDeviceId) {
    m_hideTimer.cancel();
    // Built from scratch rather than with copy(), which would carry over the last sync's error
    // message, counts and seen chats.
    HistorySyncStateData next;
    next.status = HistorySyncStatus::requested;
    next.sourceDeviceId = sourceDeviceId;
    // Armed before the send, so a request that gets no answer still ends in error after 60
    // seconds.
    armStallWatchdog();
    setState(std::move(next));
    const HistorySyncRequest request{requesterDeviceId, std::nullopt, std::nullopt};
    auto sending = m_send(request.toJson(), sourceDeviceId);
    co_await std::move(sending);
}

QCoro::Task<void> HistorySyncController::cancel() {
    const std::optional<QString> source = state().sourceDeviceId;
    if (!source) co_return;
    auto sending = m_send(HistorySyncCancel{}.toJson(), *source);
    co_await std::move(sending);
}

QCoro::Task<void> HistorySyncController::retryHistorySync(QString requesterDeviceId) {
    const std::optional<QString> source = state().sourceDeviceId;
    if (!source) co_return;
    auto again = beginRequest(std::move(requesterDeviceId), *source);
    co_await std::move(again);
}

void HistorySyncController::onProgress(const HistorySyncProgress& progress) {
    // The list is extended as a copy and published together with the counts in a single
    // setState().
    QStringList seen = state().seenChatIds;
    if (progress.currentChatId && !seen.contains(*progress.currentChatId)) seen.push_back(*progress.currentChatId);
    HistorySyncStateData next = state().copy(
        HistorySyncStatus::inProgress,
        {.currentChatId = progress.currentChatId, .pushed = progress.pushed, .seenChatIds = std::move(seen), .total = progress.total});
    armStallWatchdog();
    setState(std::move(next));
}

void HistorySyncController::onDone(const HistorySyncDone& done) {
    // Every end reason stops the watchdog first; otherwise it would stay armed for a sync that has
    // ended.
    m_stallTimer.cancel();
    switch (done.endReason) {
    case HistorySyncEndReason::error:
        setState(state().copy(HistorySyncStatus::error, {.errorMessage = done.errorMessage}));
        return;
    case HistorySyncEndReason::cancelled:
        setState(state().copy(HistorySyncStatus::cancelled));
        return;
    case HistorySyncEndReason::complete:
        m_hideTimer = m_scheduler->singleShot(hideDelay, this, [this] {
            // The status may have moved on within the 1.8 seconds, for instance through a late
            // progress record; such a state is kept.
            if (state().status == HistorySyncStatus::done) setState(HistorySyncStateData{});
        });
        setState(state().copy(HistorySyncStatus::done, {.pushed = done.totalPushed}));
        return;
    }
}

void HistorySyncController::dispose() {
    m_hideTimer.cancel();
    m_stallTimer.cancel();
}

void HistorySyncController::armStallWatchdog() {
    m_stallTimer = m_scheduler->singleShot(stallTimeout, this, [this] {
        const HistorySyncStatus status = state().status;
        if (status == HistorySyncStatus::requested || status == HistorySyncStatus::inProgress)
            setState(state().copy(HistorySyncStatus::error));
    });
}

}  // namespace ostrel
