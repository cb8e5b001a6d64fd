// "presence.subscribe" / "presence.unsubscribe": who is online. A user is online while any of
// their devices has a ready connection. Changes are noticed by a once-a-second check of the users
// someone subscribed to, so the hub needs no hook into its connection bookkeeping.
#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"
#include "service/conversations/conversation_relay.h"
#include "service/realtime/delivery_queue.h"
#include "service/realtime/inbound_relays.h"
#include "service/realtime/realtime_hub.h"
#include "service/realtime/realtime_session.h"
#include "service/service.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

namespace ostrel::service {

namespace {

struct PresenceState {
    PresenceState(Service& s, std::shared_ptr<DeliveryQueue> d) : service(s), devices(std::move(d)) {}
    Service& service;
    std::shared_ptr<DeliveryQueue> devices;
    /// Watched user -> subscribing devices, each as user id + "\n" + device id.
    QHash<QString, QSet<QString>> subscribers;
    QHash<QString, bool> online;
    QHash<QString, qint64> lastSeen;
    ScopedTimer poll;

    bool isOnline(const QString& userId) {
        for (const QString& deviceId : devices->devicesOf(userId))
            if (service.realtime().isOnline(userId, deviceId)) return true;
        return false;
    }

    Envelope frameFor(const QString& event, const QString& userId) {
        Json payload{{"user_id", userId}, {"online", online.value(userId)}};
        if (lastSeen.contains(userId))
            payload["last_seen_at"] =
                QDateTime::fromMSecsSinceEpoch(lastSeen.value(userId), Qt::UTC).toString(Qt::ISODateWithMs);
        Envelope frame;
        frame.event = event;
        frame.emittedAt = service.clock().nowMs();
        frame.payload = JsonValue(std::move(payload));
        return frame;
    }

    void publish(const QString& userId) {
        const Envelope frame = frameFor(QStringLiteral("presence.update"), userId);
        for (const QString& subscriber : subscribers.value(userId)) {
            const QStringList parts = subscriber.split(QLatin1Char('\n'));
            service.realtime().deliverLive(parts.at(0), parts.at(1), frame);
        }
    }

    /// Polls the connections once a second, only while somebody watches a user.
    void updatePolling(const std::shared_ptr<PresenceState>& self) {
        if (subscribers.isEmpty()) {
            poll.cancel();
        } else if (!poll.isActive()) {
            std::weak_ptr<PresenceState> weak = self;
            poll = service.scheduler().periodic(std::chrono::seconds(1), nullptr, [weak] {
                if (auto s = weak.lock()) s->check();
            });
        }
    }

    /// Takes the user's state from the connections; a change is recorded (the time they left
    /// when they went offline) and told to every subscriber.
    void settle(const QString& userId) {
        const bool now = isOnline(userId);
        const auto known = online.constFind(userId);
        if (known != online.cend() && *known == now) return;
        // The first look at a user is no change: when they left is not known then.
        const bool changed = known != online.cend();
        online.insert(userId, now);
        if (!changed) return;
        if (!now) lastSeen.insert(userId, service.clock().nowMs());
        publish(userId);
    }

    void check() {
        const QStringList watched = subscribers.keys();
        for (const QString& userId : watched) settle(userId);
    }
};

}  // namespace

void registerPresenceRelay(Service& service, std::shared_ptr<ChatEventRelay> relay,
                           std::shared_ptr<DeliveryQueue> devices) {
    auto state = std::make_shared<PresenceState>(service, std::move(devices));
    service.realtime().setEventHandler(
        QStringLiteral("presence.subscribe"), [state, relay](RealtimeSession& session, const Envelope& frame) {
            const QString userId = jsonString(frame.payload.get(), "user_id");
            if (userId.isEmpty()) return relay->refuse(session, frame, "invalid_payload", QStringLiteral("user_id is required"));
            // A change the poll has not seen yet is everyone's news, not only this subscriber's.
            state->settle(userId);
            state->subscribers[userId].insert(session.userId() + QLatin1Char('\n') + session.deviceId());
            state->updatePolling(state);
            Envelope snapshot = state->frameFor(QStringLiteral("presence.snapshot"), userId);
            snapshot.traceId = frame.traceId;
            session.send(snapshot.toJson());
        });
    service.realtime().setEventHandler(
        QStringLiteral("presence.unsubscribe"), [state](RealtimeSession& session, const Envelope& frame) {
            const QString userId = jsonString(frame.payload.get(), "user_id");
            auto it = state->subscribers.find(userId);
            if (it == state->subscribers.end()) return;
            it->remove(session.userId() + QLatin1Char('\n') + session.deviceId());
            if (it->isEmpty()) {
                // Unwatched, the user's state goes stale: the next subscription looks afresh.
                state->subscribers.erase(it);
                state->online.remove(userId);
            }
            state->updatePolling(state);
        });
}

void registerTypingRelay(Service& service, std::shared_ptr<ChatEventRelay> relay);
void registerReceiptRelay(Service& service, std::shared_ptr<ChatEventRelay> relay);
void registerRecallRelay(Service& service, std::shared_ptr<ChatEventRelay> relay, std::shared_ptr<DeliveryQueue> devices);
void registerHistoryTransitRelay(Service& service, std::shared_ptr<ChatEventRelay> relay,
                                 std::shared_ptr<DeliveryQueue> devices);

void registerInboundRelays(Service& service) {
    auto relay = std::make_shared<ChatEventRelay>(service);
    auto devices = std::make_shared<DeliveryQueue>(service.store(), service.clock());
    registerTypingRelay(service, relay);
    registerReceiptRelay(service, relay);
    registerRecallRelay(service, relay, devices);
    registerHistoryTransitRelay(service, relay, devices);
    registerPresenceRelay(service, relay, devices);
}

}  // namespace ostrel::service
