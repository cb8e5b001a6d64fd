/*
 * Turns typing envelopes into a map of expiry times and keeps one timer armed for the earliest of
 * them. An update or an explicit end of typing publishes a new map and then rearms the timer. When
 * the timer fires, the expired entries go and the next expiry is armed, until the map is empty.
 * Expiry times and delays both come from the scheduler's clock.
 */
#include "app/core/providers/typing_notifier.h"

#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/time_providers.h"

#include <algorithm>

namespace ostrel {

TypingNotifier::TypingNotifier(Ref ref, std::shared_ptr<Scheduler> scheduler)
    : Notifier(std::move(ref)), m_scheduler(std::move(scheduler)) {}

void TypingNotifier::apply(const Envelope& envelope) {
    if (!envelope.chatId || !envelope.sender || !envelope.sender->id) return;
    const bool typing = jsonBool(envelope.payload.get(), "is_typing");
    const qint64 now = m_scheduler->clock().nowMs();
    TypingState next;
    // Entries already past their expiry are left out of the copy, so an update also tidies up
    // without waiting for the timer.
    for (auto it = state().entries.constBegin(); it != state().entries.constEnd(); ++it)
        if (it.value() > now) next.entries.insert(it.key(), it.value());
    const QString key = *envelope.chatId + QStringLiteral("::") + *envelope.sender->id;
    if (typing)
        next.entries.insert(key, now + ttlMs);
    else
        next.entries.remove(key);
    setState(std::move(next));
    armSweep(now);
}

void TypingNotifier::endTyping(const QString& chatId, const QString& userId) {
    const QString key = chatId + QStringLiteral("::") + userId;
    if (!state().entries.contains(key)) return;
    TypingState next = state();
    next.entries.remove(key);
    setState(std::move(next));
    armSweep(m_scheduler->clock().nowMs());
}

void TypingNotifier::armSweep(qint64 nowMs) {
    m_sweep.cancel();
    if (state().entries.isEmpty()) return;
    const qint64 earliest = *std::min_element(state().entries.constBegin(), state().entries.constEnd());
    // An entry set just now expires at now + 6000, so the delay is 6050 ms. The slack lands the
    // sweep past the expiry, where the strict comparison drops the entry. An overdue expiry gives
    // 0.
    const qint64 delay = std::max<qint64>(0, earliest - nowMs + sweepSlackMs);
    m_sweep = m_scheduler->singleShot(std::chrono::milliseconds(delay), this, [this] { sweep(); });
}

void TypingNotifier::sweep() {
    const qint64 now = m_scheduler->clock().nowMs();
    TypingState next;
    for (auto it = state().entries.constBegin(); it != state().entries.constEnd(); ++it)
        if (it.value() > now) next.entries.insert(it.key(), it.value());
    // Watchers hear nothing when no entry fell out, but the one-shot timer must be armed again
    // either way.
    if (next.entries.size() != state().entries.size()) setState(std::move(next));
    armSweep(now);
}

const NotifierProvider<TypingNotifier> typingStatusProvider{
    QStringLiteral("typingStatusProvider"),
    [](Ref& ref) { return std::make_unique<TypingNotifier>(ref, *ref.read(schedulerProvider)); }};

}  // namespace ostrel
