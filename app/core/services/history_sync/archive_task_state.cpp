/*
 * Carries the bookkeeping that archive runs share, whatever they pack or restore. A derived
 * controller takes a token from beginRun() and hands its last state to finish(), which drops the
 * token, so a later cancel() does nothing. The fade-out timer outlives the run, which is why
 * beginRun(), reset() and dispose() all cancel it.
 */
#include "app/core/services/history_sync/archive_task_state.h"

#include <algorithm>

namespace ostrel {

std::optional<double> ArchiveTaskState::progress() const {
    // An explicit fraction passes through unclamped; only the quotient is limited, so 30 done of
    // 20 gives 1.0.
    if (fraction) return fraction;
    if (total > 0) return std::clamp(double(done) / double(total), 0.0, 1.0);
    return std::nullopt;
}

void ArchiveTaskController::cancel() {
    if (m_token) m_token->cancel();
}

void ArchiveTaskController::reset() {
    if (state().phase == ArchiveTaskPhase::running) return;
    m_fadeOut.cancel();
    setState(ArchiveTaskState::idleState());
}

void ArchiveTaskController::dispose() {
    m_fadeOut.cancel();
    m_token.reset();
}

ZipCancelToken ArchiveTaskController::beginRun() {
    m_fadeOut.cancel();
    const ZipCancelToken token;
    m_token = token;
    return token;
}

void ArchiveTaskController::finish(ArchiveTaskState state) {
    m_token.reset();
    const bool done = state.phase == ArchiveTaskPhase::done;
    setState(std::move(state));
    if (!done || !m_scheduler) return;
    m_fadeOut = m_scheduler->singleShot(fadeOutDelay, this, [this] {
        // The bare name would find finish()'s parameter, hence this->state().
        if (this->state().phase != ArchiveTaskPhase::done || this->state().activityHidden) return;
        ArchiveTaskState hidden = this->state();
        hidden.activityHidden = true;
        setState(std::move(hidden));
    });
}

const NotifierProvider<ArchiveTaskController> chatArchiveExportControllerProvider{
    QStringLiteral("chatArchiveExportControllerProvider"), [](Ref&) { return std::make_unique<ArchiveTaskController>(); }};
const NotifierProvider<ArchiveTaskController> chatArchiveImportControllerProvider{
    QStringLiteral("chatArchiveImportControllerProvider"), [](Ref&) { return std::make_unique<ArchiveTaskController>(); }};

}  // namespace ostrel
