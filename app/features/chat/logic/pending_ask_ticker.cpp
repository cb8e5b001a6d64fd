/*
 * Keeps one timer set for the nearest future expiry among inbox asks and permission requests, and
 * raises its state when that timer fires. A change in either source sets the timer anew, and so
 * does a tick, so expiries are served one after another. A second path follows the active chat:
 * the ids of its answered asks are gathered and handed to the inbox to reconcile. Disposal stops
 * both the timer and the answer subscription.
 */
#include "app/features/chat/logic/pending_ask_ticker.h"

#include "app/core/providers/chat_ui_state_providers.h"
#include "app/framework/logging/logger.h"
#include "app/features/agent/logic/permission_request_provider.h"
#include "app/features/chat/logic/agent_ask_inbox_notifier.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/time/time_providers.h"

#include <algorithm>

namespace ostrel {

namespace {
const Logger& askLog() {
    static const Logger logger(QStringLiteral("chat"));
    return logger;
}
}  // namespace

PendingAskTicker::PendingAskTicker(Ref ref, std::shared_ptr<Scheduler> scheduler)
    : Notifier(ref, 0), m_scheduler(std::move(scheduler)) {
    ref.onDispose([this] {
        m_timer.cancel();
        m_answers.close();
    });
    ref.listen(agentAskInboxProvider, [this](AgentAskInboxNotifier&) { rearm(); }, {.fireImmediately = true});
    // Needs no immediate firing: the inbox listener above has already run rearm(), which reads the
    // permission requests as well.
    ref.listen(permissionRequestProvider, [this](const auto&) { rearm(); });
    ref.listen(activeChatProvider, [this](const auto& chatId) { watchAnswers(*chatId); }, {.fireImmediately = true});
}

void PendingAskTicker::rearm() {
    m_timer.cancel();
    if (!aliveToken()) return;
    const qint64 now = m_scheduler->nowMs();
    std::optional<qint64> soonest;
    const auto consider = [&](qint64 expiresAtMs) {
        // Past expiries are skipped, or the timer would keep firing at once for an ask that is
        // already over. With now at 1000 and expiries 900, 4000 and 2500, the soonest is 2500 and
        // the delay is 1500 + 50 = 1550 ms.
        if (expiresAtMs > now) soonest = std::min(soonest.value_or(expiresAtMs), expiresAtMs);
    };
    for (const PendingAsk& ask : ref().read(agentAskInboxProvider).state().entries) consider(ask.expiresAtMs);
    for (const PermissionRequest& request : *ref().read(permissionRequestProvider)) consider(request.expiresAt);
    if (!soonest) return;
    const auto delay = std::chrono::milliseconds(*soonest - now) + expirySlack;
    m_timer = m_scheduler->singleShot(delay, this, [this, alive = aliveToken()] {
        if (alive) tick();
    });
}

void PendingAskTicker::tick() {
    setState(state() + 1);
    rearm();
}

void PendingAskTicker::watchAnswers(const std::optional<QString>& chatId) {
    // Closed before the checks, so that leaving a chat without opening another also ends the old
    // subscription.
    m_answers.close();
    if (!chatId || chatId->isEmpty() || !aliveToken()) return;
    const QString id = *chatId;
    const AliveToken alive = aliveToken();
    try {
        m_answers = ref().container().listen(agentAskResolutionProvider(id), [this, id, alive](const auto& answers) {
            if (alive) applyAnswers(id, *answers);
        });
    } catch (...) {
        askLog().w(QStringLiteral("cannot watch ask answers chat=%1").arg(id), std::current_exception());
        return;
    }
    // The answers already loaded when the chat opened have announced no change.
    postMicrotask(this, [this, id, alive] {
        // The open chat may have changed before this microtask runs. An active m_answers could
        // then belong to the next chat, so the id is compared too.
        if (!alive || !m_answers.isActive() || !isOpenChat(id)) return;
        applyAnswers(id, *ref().read(agentAskResolutionProvider(id)));
    });
}

void PendingAskTicker::applyAnswers(const QString& chatId, const AgentAskAnswers& answers) {
    // Only the open chat's timeline is loaded, so only its answers are known to be complete.
    if (answers.isEmpty() || !isOpenChat(chatId)) return;
    QSet<QString> answered;
    for (auto it = answers.constBegin(); it != answers.constEnd(); ++it) answered.insert(it.key());
    ref().read(agentAskInboxProvider).reconcileResolved(answered);
}

bool PendingAskTicker::isOpenChat(const QString& chatId) const {
    return *ref().read(activeChatProvider) == std::optional<QString>(chatId);
}

const NotifierProvider<PendingAskTicker> pendingAskTickerProvider{
    QStringLiteral("pendingAskTickerProvider"),
    [](Ref& ref) { return std::make_unique<PendingAskTicker>(ref, *ref.read(schedulerProvider)); }};

}  // namespace ostrel
