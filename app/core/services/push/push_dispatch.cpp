/*
 * Turns raw push data into at most one handler run per admitted notice. The dispatcher parses the
 * envelope, then checks its version, its recipient, the registered handler and last the dedup set;
 * a failed check ends the call without an exception. The dedup set comes from a provider shared
 * with the realtime connection, so a notice admitted on one path is refused on the other.
 */
#include "app/core/services/push/push_dispatch.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/inbound_service_providers.h"
#include "app/core/providers/neighbour_service_providers.h"
#include "app/framework/logging/logger.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"

namespace ostrel {

namespace {

const Logger& pushDispatcherLogger() {
    static const Logger log(QStringLiteral("push.dispatcher"));
    return log;
}

}  // namespace

bool PushLruSet::add(const QString& key) {
    const qint64 now = m_clock.nowMs();
    const qint64 cutoff = now - timeToLiveMs;
    // The list is in admission order, so expired entries are swept from the front. A key admitted
    // at 1,000,000 ms is still a duplicate at 1,600,000, where the cutoff equals its time, and
    // expires one millisecond later.
    while (!m_order.empty() && m_order.front().admittedMs < cutoff) {
        m_index.remove(m_order.front().key);
        m_order.pop_front();
    }
    // After the sweep a hit is normally a live duplicate. The expired branch matters only if the
    // clock stepped back and left an older time behind a newer one.
    if (const auto it = m_index.constFind(key); it != m_index.cend()) {
        if ((*it)->admittedMs >= cutoff) return false;
        m_order.erase(*it);
        m_index.erase(it);
    }
    m_order.push_back({key, now});
    m_index.insert(key, std::prev(m_order.end()));
    // The 257th live key evicts the oldest, which can then be admitted again before its 10 minutes
    // are over.
    while (int(m_order.size()) > capacity) {
        m_index.remove(m_order.front().key);
        m_order.pop_front();
    }
    return true;
}

// The clock is read through the member because the parameter has been moved from; this relies on
// m_scheduler being declared before m_set.
LruNotifyDedup::LruNotifyDedup(std::shared_ptr<const Scheduler> scheduler)
    : m_scheduler(std::move(scheduler)), m_set(m_scheduler->clock()) {}

void PushLruSet::clear() {
    m_order.clear();
    m_index.clear();
}

EnvelopePushDispatcher::EnvelopePushDispatcher(std::function<QString()> signedInUserId,
                                               std::shared_ptr<NotifyDedup> dedup, QHash<QString, Handler> handlers)
    : m_signedInUserId(std::move(signedInUserId)), m_dedup(std::move(dedup)), m_handlers(std::move(handlers)) {}

QCoro::Task<void> EnvelopePushDispatcher::handle(const QVariantMap& data) {
    PushEnvelopeParse parsed = parsePushEnvelope(data);
    if (const auto* bad = std::get_if<EnvelopeMalformed>(&parsed)) {
        pushDispatcherLogger().w(QStringLiteral("malformed envelope (") + bad->reason + QStringLiteral("), dropping"));
        co_return;
    }
    PushEnvelope envelope = std::move(std::get<EnvelopeParsed>(parsed).envelope);
    if (envelope.v > 1) {
        pushDispatcherLogger().w(QStringLiteral("unknown protocol version v=%1, dropping").arg(envelope.v));
        co_return;
    }
    const QString user = m_signedInUserId ? m_signedInUserId() : QString();
    if (user.isEmpty() || envelope.recipientUserId != user) co_return;
    const auto handler = m_handlers.constFind(envelope.eventType);
    // Newer event types are expected: an old client ignores them.
    if (handler == m_handlers.cend()) co_return;
    // Checked last, so notices dropped above use up no key. The key is admitted before the handler
    // runs and stays admitted if it throws.
    if (m_dedup && !m_dedup->admit(envelope.notifyEventId.value_or(envelope.eventId))) co_return;
    const QString eventType = envelope.eventType;
    // The copy keeps the handler's captures alive in this coroutine while it is suspended.
    const Handler run = *handler;
    try {
        co_await run(std::move(envelope));
    } catch (...) {
        pushDispatcherLogger().e(QStringLiteral("handler for ") + eventType + QStringLiteral(" threw"),
                                 std::current_exception());
    }
}

void EnvelopePushDispatcher::clear() {
    if (m_dedup) m_dedup->clear();
}

std::vector<Override> pushDispatchOverrides() {
    std::vector<Override> overrides;
    overrides.push_back(notifyDedupProvider.overrideWith([](Ref& ref) -> std::shared_ptr<NotifyDedup> {
        return std::make_shared<LruNotifyDedup>(*ref.watch(schedulerProvider));
    }));
    overrides.push_back(pushDispatcherProvider.overrideWith([](Ref& ref) -> std::shared_ptr<PushDispatcher> {
        ProviderContainer* container = &ref.container();
        return std::make_shared<EnvelopePushDispatcher>(
            [container] { return container->isDisposed() ? QString() : *container->read(currentUserIdProvider); },
            *ref.watch(notifyDedupProvider));
    }));
    return overrides;
}

}  // namespace ostrel
