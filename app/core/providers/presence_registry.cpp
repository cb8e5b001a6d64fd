/*
 * Keeps service subscriptions in step with the pages that watch a user's presence, and carries
 * inbound presence to them. A notifier registers its user on construction and unregisters on
 * destruction; the registry counts these and sends a frame only for the first and the last.
 * Inbound frames go through the dispatcher, which writes the cache and then updates the attached
 * notifier, if there is one. The connection state drives a resync on connect and at intervals
 * afterwards, because subscriptions are otherwise sent just once.
 */
#include "app/core/providers/presence_registry.h"

#include "app/core/providers/connection_providers.h"
#include "app/core/network/ws/ws_notifier.h"
#include "app/framework/logging/logger.h"
#include "app/core/utils/ulid.h"
#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/time_providers.h"

#include <QDebug>

namespace ostrel {

namespace {
const Logger presenceRegistryLog(QStringLiteral("presence"));
}

PresenceRegistry::PresenceRegistry(std::shared_ptr<Scheduler> scheduler, std::function<void(const Envelope&)> send)
    : m_scheduler(std::move(scheduler)), m_send(std::move(send)) {}

// Only the step from disconnected to connected resyncs and starts the timer, so repeated
// "connected" reports neither send extra frames nor restart the interval. Losing the connection
// stops the timer but keeps counts and order for the next resync.
void PresenceRegistry::setConnected(bool connected) {
    const bool was = m_connected;
    m_connected = connected;
    if (connected && !was) {
        resyncAll();
        m_resyncTimer = m_scheduler->periodic(std::chrono::duration_cast<Scheduler::Duration>(resyncInterval), this,
                                              [this] { resyncAll(); });
    } else if (!connected) {
        m_resyncTimer.cancel();
    }
}

// Registering again moves the user to the end even when no frame is sent, since the resync favours
// the end of the list. After A, B, A the order is B, A, the counts are 2 and 1, and two subscribe
// frames went out.
void PresenceRegistry::registerUser(const QString& userId) {
    const int previous = m_counts.value(userId, 0);
    m_order.removeOne(userId);
    m_order.push_back(userId);
    m_counts.insert(userId, previous + 1);
    if (previous == 0) subscribe(userId);
}

void PresenceRegistry::unregisterUser(const QString& userId) {
    const auto it = m_counts.find(userId);
    // An unknown user is ignored, so a surplus call can't push a count below zero or send an
    // unsubscribe.
    if (it == m_counts.end()) return;
    if (it.value() <= 1) {
        m_counts.erase(it);
        m_order.removeOne(userId);
        unsubscribe(userId);
    } else {
        --it.value();
    }
}

void PresenceRegistry::subscribe(const QString& userId) { sendFrame(QStringLiteral("presence.subscribe"), userId); }

void PresenceRegistry::unsubscribe(const QString& userId) { sendFrame(QStringLiteral("presence.unsubscribe"), userId); }

void PresenceRegistry::resyncAll() {
    if (!m_connected || m_order.isEmpty()) return;
    // With 20 users and a cap of 16, skipped is 4 and indexes 4 to 19 are subscribed; with 10
    // users the difference is negative and becomes 0.
    const qsizetype skipped = std::max<qsizetype>(0, m_order.size() - resyncCap);
    for (qsizetype i = skipped; i < m_order.size(); ++i) subscribe(m_order.at(i));
    if (skipped > 0) qDebug().noquote() << "[presence] resync skipped" << skipped << "over-cap subscription(s)";
}

std::optional<Presence> PresenceRegistry::cached(const QString& userId) const {
    if (const Presence* presence = m_cache.find(userId)) return *presence;
    return std::nullopt;
}

// When 128 users are held, writing a 129th makes the loop remove the oldest entry.
void PresenceRegistry::writeCache(const QString& userId, const Presence& presence) {
    m_cache.insertAsNewest(userId, presence);
    while (m_cache.size() > cacheCapacity) m_cache.remove(m_cache.oldestKey());
}

int PresenceRegistry::refCount(const QString& userId) const { return m_counts.value(userId, 0); }

void PresenceRegistry::attach(const QString& userId, PresenceNotifier* notifier) { m_notifiers.insert(userId, notifier); }

// Removes the entry only if it still points to this notifier. When a newer notifier for the same
// user has replaced it, destroying the old one must leave the new one attached.
void PresenceRegistry::detach(const QString& userId, PresenceNotifier* notifier) {
    if (m_notifiers.value(userId) == notifier) m_notifiers.remove(userId);
}

PresenceNotifier* PresenceRegistry::notifierFor(const QString& userId) const { return m_notifiers.value(userId); }

void PresenceRegistry::sendFrame(const QString& event, const QString& userId) {
    if (!m_send) return;
    Envelope frame;
    frame.event = event;
    frame.traceId = newUuidV4();
    frame.emittedAt = m_scheduler->clock().nowMs();
    frame.payload = JsonValue(Json{{"user_id", userId}});
    // This is also reached from a notifier's destructor through unregisterUser, where an escaping
    // exception would end the process; a failed send is therefore logged here.
    try {
        m_send(frame);
    } catch (const std::exception& error) {
        presenceRegistryLog.w(QStringLiteral("presence frame not sent: ") + event, std::current_exception());
    }
}

PresenceNotifier::PresenceNotifier(Ref ref, std::shared_ptr<PresenceRegistry> registry, QString userId)
    : Notifier(std::move(ref), Presence::unknown()), m_registry(std::move(registry)), m_userId(std::move(userId)) {
    // The default says "not known": a page shows nothing until the service or the cache speaks.
    if (auto cached = m_registry->cached(m_userId)) setState(*cached);
    // Attached before registering, because registering may send the subscribe frame, and the
    // answer must find this notifier.
    m_registry->attach(m_userId, this);
    m_registry->registerUser(m_userId);
}

// Detaching comes first, so the registry no longer hands out this notifier when the unsubscribe
// frame is sent. The shared pointer keeps the registry alive for both calls.
PresenceNotifier::~PresenceNotifier() {
    m_registry->detach(m_userId, this);
    m_registry->unregisterUser(m_userId);
}

void PresenceDispatcher::dispatch(const Envelope& envelope) {
    const QString userId = jsonString(envelope.payload.get(), "user_id");
    if (userId.isEmpty()) return;
    Presence presence;
    try {
        presence = Presence::fromJson(envelope.payload.get());
    } catch (const std::exception&) {
        presenceRegistryLog.w(QStringLiteral("presence payload unreadable user=") + userId, std::current_exception());
        return;
    }
    // The cache is written even when nobody watches the user, so a notifier created later starts
    // with this presence. An unreadable payload has returned above and leaves the previous entry
    // in place.
    m_registry->writeCache(userId, presence);
    if (PresenceNotifier* notifier = m_registry->notifierFor(userId)) {
        const AliveToken alive = notifier->aliveToken();
        if (alive) notifier->applyFromServer(presence);
    }
}

const Provider<std::shared_ptr<PresenceRegistry>> presenceRegistryProvider{
    QStringLiteral("presenceRegistryProvider"), [](Ref& ref) {
        // The socket is looked up for each frame, so a replaced one is picked up; while there is
        // none, the frame is dropped and the resync on connect makes up for it within its cap.
        auto registry = std::make_shared<PresenceRegistry>(*ref.read(schedulerProvider), [ref](const Envelope& frame) {
            if (WsNotifier* ws = *ref.read(wsSendApiProvider)) ws->sendUplink(frame);
        });
        std::weak_ptr<PresenceRegistry> weak = registry;
        // The listener holds the registry weakly, so it doesn't prolong its life. Firing
        // immediately matters when the registry is first created on an open connection: without it
        // the resync timer wouldn't start until a later state change.
        ref.listen(
            wsConnStateProvider,
            [weak](std::shared_ptr<const WsConnState> state) {
                if (auto r = weak.lock()) r->setConnected(state->status == WsConnStatus::connected);
            },
            ListenOptions{.fireImmediately = true});
        return registry;
    }};

// During the 30 seconds the notifier stays registered, so leaving a page and soon returning causes
// no unsubscribe and subscribe pair.
const NotifierProviderFamily<PresenceNotifier, QString> presenceProvider{
    QStringLiteral("presenceProvider"),
    [](Ref& ref, const QString& userId) {
        return std::make_unique<PresenceNotifier>(ref, *ref.read(presenceRegistryProvider), userId);
    },
    ProviderOptions{.autoDispose = true, .keepAliveFor = std::chrono::seconds(30)}};

// Uses the same registry as the notifiers; with a separate one, inbound presence would find no
// watcher.
const Provider<std::shared_ptr<PresenceDispatcher>> presenceDispatcherProvider{
    QStringLiteral("presenceDispatcherProvider"),
    [](Ref& ref) { return std::make_shared<PresenceDispatcher>(*ref.read(presenceRegistryProvider)); }};

}  // namespace ostrel
