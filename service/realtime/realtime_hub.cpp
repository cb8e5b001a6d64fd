/*
 * Connects WebSocket clients to a per-device delivery queue kept in the store. A connection enters
 * through accept, proves itself in handshake, and from then on onText passes its frames to
 * handleReady, which answers pings, applies acknowledgements, and relays chat messages and
 * registered events. Durable frames follow one path: append to the queue inside a store
 * transaction, commit, then pumpDevices to wake the receivers that are online. Live frames skip
 * the queue and are lost to a device without a ready connection. m_byDevice decides which
 * connection speaks for a device, while m_sessions also holds connections that are unauthenticated
 * or closing.
 */
#include "service/realtime/realtime_hub.h"

#include "app/framework/json/json.h"
#include "service/accounts/account_store.h"
#include "service/auth/jwt_service.h"
#include "service/http/wire_id.h"
#include "service/realtime/chat_directory.h"
#include "service/realtime/delivery_queue.h"
#include "service/realtime/message_id_registry.h"
#include "service/realtime/realtime_frames.h"
#include "service/realtime/realtime_session.h"
#include "service/service_error.h"
#include "service/service_log.h"
#include "service/store/ordered_id.h"
#include "service/store/service_store.h"

#include <QSet>
#include <QUuid>

namespace ostrel::service {

namespace {

// WebSocket close codes from 4000 to 4999 are left to applications, so this one cannot be confused
// with a protocol code such as 1000 or 1008.
constexpr int kSessionReplaced = 4001;

// The separator keeps different pairs apart: without it, user "a" with device "bc" and user "ab"
// with device "c" would share the key "abc". A newline cannot come from the device part, because
// handshake admits only ids that pass isWireId.
QString deviceKey(const QString& userId, const QString& deviceId) { return userId + QLatin1Char('\n') + deviceId; }

bool isChatMessage(const QString& event) {
    return event == QLatin1String("message.send") || event == QLatin1String("message.reply");
}

// "offline.ack" is left out because it deletes nothing: it only lets further batches go out, which
// is of no use on a connection that is closing.
bool removesFromQueue(const QString& event) {
    return event == QLatin1String("message.sync_ack") || event == QLatin1String("message.cursor_ack");
}

/// "message.error" answering `frame`: its trace id and chat id echoed, `body` as the payload.
Json messageError(const Envelope& frame, qint64 now, Json body) {
    Envelope error;
    error.event = QStringLiteral("message.error");
    error.traceId = frame.traceId;
    error.emittedAt = now;
    error.chatId = frame.chatId;
    error.payload = JsonValue(std::move(body));
    return error.toJson();
}

}  // namespace

// The batching, size and acknowledgement settings are copied here, so changing the settings object
// later has no effect on a running hub. The queue, the chats and the message ids share one store,
// which lets a single transaction span them.
RealtimeHub::RealtimeHub(Scheduler& scheduler, ServiceStore& store, const JwtService& jwt,
                         const ServiceSettings& settings, QObject* parent)
    : QObject(parent),
      m_scheduler(scheduler),
      m_store(store),
      m_jwt(jwt),
      m_v1Acks(settings.realtimeV1Acks),
      m_offlineBatchSize(settings.realtimeOfflineBatchSize),
      m_offlineBatchesInFlight(settings.realtimeOfflineBatchesInFlight),
      m_maxMessageBytes(settings.maxWebSocketMessageBytes),
      m_queue(std::make_unique<DeliveryQueue>(store, scheduler.clock())),
      m_chats(std::make_unique<ChatDirectory>(store, scheduler.clock())),
      m_messageIds(std::make_unique<MessageIdRegistry>(store, scheduler.clock())) {
    // Runs at each start. ensureDirectChat creates a chat only when the two users have none, so a
    // restart finds the existing one again.
    for (const auto& [userA, userB] : settings.devDirectChats) {
        const QString chatId = ensureDirectChat(userA, userB);
        log(QStringLiteral("direct chat %1 between %2 and %3").arg(chatId, userA, userB));
    }
}

// Sessions are children of the hub, but QObject would delete them only after the hub's members,
// and they refer to m_queue. They are therefore deleted here, while the queue still exists. The
// list comes from the children and not from m_sessions, since a disconnected session leaves
// m_sessions before its deferred deletion has run.
RealtimeHub::~RealtimeHub() {
    // Sockets closing now must not call back into a hub whose members are gone.
    const auto sessions = findChildren<RealtimeSession*>(Qt::FindDirectChildrenOnly);
    for (RealtimeSession* session : sessions) {
        // The QPointer guards in the lambdas of accept do not help here: a QPointer turns null in
        // the QObject destructor, after the session's own members, its socket among them, have
        // been destroyed.
        session->socket()->disconnect(this);
        delete session;
    }
}

void RealtimeHub::accept(std::unique_ptr<QWebSocket> socket, QAbstractSocket* connection) {
    // Taken before the move below, after which `socket` is empty and the session owns the
    // connection.
    QWebSocket* raw = socket.get();
    // Both limits are needed, because one message may arrive split over several frames that each
    // stay under the frame limit.
    raw->setMaxAllowedIncomingFrameSize(quint64(m_maxMessageBytes));
    raw->setMaxAllowedIncomingMessageSize(quint64(m_maxMessageBytes));
    auto* session = new RealtimeSession(std::move(socket), *m_queue, m_scheduler,
                                        RealtimeSession::OfflineBatching{m_offlineBatchSize, m_offlineBatchesInFlight}, this);
    session->writeFramesTo(connection);
    m_sessions.append(session);
    // The lambdas hold a guarded pointer, which turns null once the session is destroyed, so a
    // signal arriving after that reaches no dead object.
    QPointer<RealtimeSession> guarded = session;
    connect(raw, &QWebSocket::textMessageReceived, this, [this, guarded](const QString& text) {
        if (guarded) onText(guarded, text);
    });
    connect(raw, &QWebSocket::binaryMessageReceived, this, [] { log(QStringLiteral("ws binary frame ignored")); });
    connect(raw, &QWebSocket::disconnected, this, [this, guarded] {
        if (guarded) onDisconnected(guarded);
    });
}

// A session leaves m_sessions in onDisconnected, not when its close begins, so connections still
// in their handshake or closing are counted too.
qsizetype RealtimeHub::connectionCount() const {
    return std::count_if(m_sessions.begin(), m_sessions.end(),
                         [](const QPointer<RealtimeSession>& s) { return !s.isNull(); });
}

bool RealtimeHub::isOnline(const QString& userId, const QString& deviceId) const {
    return readySession(userId, deviceId) != nullptr;
}

// Walks the connections of all users, so the cost grows with the whole service and not with this
// user's devices. The result is a separate list of ids, which lets closeUser close connections
// while going through it.
QStringList RealtimeHub::onlineDevicesOf(const QString& userId) const {
    QStringList devices;
    for (const QPointer<RealtimeSession>& session : m_byDevice) {
        if (session && session->phase() == RealtimeSession::Phase::ready && session->userId() == userId)
            devices.append(session->deviceId());
    }
    return devices;
}

// An entry stays in m_byDevice until its socket reports the disconnect, so the connection found
// may already be closing; the phase check treats such a device as offline. An unknown key yields a
// null pointer and ends the same way.
RealtimeSession* RealtimeHub::readySession(const QString& userId, const QString& deviceId) const {
    RealtimeSession* session = m_byDevice.value(deviceKey(userId, deviceId));
    return session && session->phase() == RealtimeSession::Phase::ready ? session : nullptr;
}

void RealtimeHub::onDisconnected(RealtimeSession* session) {
    if (session->phase() != RealtimeSession::Phase::challenged)
        log(QStringLiteral("ws closed user=%1 device=%2 code=%3")
                .arg(session->userId(), session->deviceId())
                .arg(int(session->socket()->closeCode())));
    const QString key = deviceKey(session->userId(), session->deviceId());
    // The entry goes only if it still names this session. When a device reconnects, handshake
    // stores the new session under the same key, and the old one may report its disconnect later;
    // removing by key alone would then take the new connection offline.
    if (m_byDevice.value(key) == session) m_byDevice.remove(key);
    m_sessions.removeAll(session);
    // This runs inside a signal of the socket the session owns, so deleting the session at once
    // would destroy the sender while it is still emitting.
    session->deleteLater();
}

// The session's phase decides what a frame may do. An AppException from decoding or handling ends
// here as a log line, so a bad frame costs the client that frame and not its connection.
void RealtimeHub::onText(RealtimeSession* session, const QString& text) {
    std::optional<Envelope> frame;
    try {
        frame = Envelope::decode(text.toUtf8());
    } catch (const AppException& error) {
        log(QStringLiteral("ws undecodable frame ignored: %1").arg(error.message()));
        return;
    }
    try {
        switch (session->phase()) {
        case RealtimeSession::Phase::challenged:
            if (frame->event == QLatin1String("connect")) handshake(session, *frame);
            return;
        case RealtimeSession::Phase::ready:
            handleReady(session, *frame);
            return;
        case RealtimeSession::Phase::closing:
            // What a replaced connection acknowledges was still delivered to the device.
            if (removesFromQueue(frame->event)) handleReady(session, *frame);
            return;
        }
    } catch (const AppException& error) {
        log(QStringLiteral("ws %1 failed: %2").arg(frame->event, error.message()));
    }
}

// The checks run from cheap to costly: nonce, device id, token, then the database. State that
// others can see, such as the device record and m_byDevice, changes only after the last check, so
// a refused connect does not displace a working connection of the same device.
void RealtimeHub::handshake(RealtimeSession* session, const Envelope& connect) {
    const Json& payload = connect.payload.get();
    const auto refuse = [&](const QString& reason) {
        session->send(serviceFrame(QStringLiteral("hello-fail"), m_scheduler.nowMs(), Json{{"reason", reason}}));
        session->close(QWebSocketProtocol::CloseCodeNormal, reason);
    };

    if (jsonOptString(payload, "nonce") != session->nonce()) return refuse(QStringLiteral("nonce mismatch"));
    const QString deviceId = jsonString(payload, "device_id");
    if (!isWireId(deviceId)) return refuse(QStringLiteral("invalid device id"));
    const QByteArray token = jsonString(payload, "token").toUtf8();
    const auto claims = m_jwt.verify(token, TokenType::access);
    // A token bound to a device must be presented by that device: one bound to "d1" is refused for
    // "d2". A token without a device id passes this comparison with whichever device id the client
    // names.
    if (!claims || (claims->deviceId && *claims->deviceId != deviceId)) {
        log(QStringLiteral("ws authentication failed device=%1").arg(deviceId));
        return refuse(QStringLiteral("authentication failed"));
    }

    const QString userId = claims->userId;
    // A token can outlive what it stands for, so a valid one is checked against the store as well:
    // the account may have been deleted, or this device's session revoked, after the token was
    // issued. The client sees the same reason as for a bad token.
    if (!m_store.query(QStringLiteral("SELECT 1 FROM users WHERE id = ? AND deleted_at IS NOT NULL"), {userId}).isEmpty() ||
        isRevokedDeviceSession(m_store, userId, deviceId, claims->issuedAt))
        return refuse(QStringLiteral("authentication failed"));
    m_queue->touchDevice(userId, deviceId);
    const QString key = deviceKey(userId, deviceId);
    // The old connection is closed before the new one is stored. Should its disconnect be reported
    // during the close, onDisconnected removes the old entry, and the insert below still leaves
    // the new session in place.
    if (RealtimeSession* previous = m_byDevice.value(key); previous && previous != session)
        previous->close(kSessionReplaced, QStringLiteral("session replaced"));
    m_byDevice.insert(key, session);

    const Json* capabilities = jsonObject(payload, "capabilities");
    // The service setting outranks the client: with m_v1Acks on, the capability is not even looked
    // at. A client that sends no "capabilities" object also gets v1.
    const bool dseq = !m_v1Acks && capabilities && jsonBool(*capabilities, "reliable_delivery_v2");
    const AckMode mode = dseq ? AckMode::dseq : AckMode::v1;
    log(QStringLiteral("ws hello user=%1 device=%2 ack_mode=%3").arg(userId, deviceId, toWire(mode)));
    // The identity comes from the verified claims, and relayed copies take it from the session.
    // The hub reads the nickname and account type here and does not refresh them, so a new
    // nickname shows in relayed messages after the next connect.
    session->becomeReady(RelayAuthor{.userId = userId, .deviceId = deviceId, .sender = senderFor(userId)}, mode);
    Q_EMIT deviceSeen(userId, deviceId);
}

// The hub's own events are matched first, then chat messages, then registered handlers. onText
// also calls this for a closing connection, but only with the two acknowledgements that delete
// frames.
void RealtimeHub::handleReady(RealtimeSession* session, const Envelope& frame) {
    const QString& event = frame.event;
    const Json& payload = frame.payload.get();
    if (event == QLatin1String("ping")) {
        // The ping's own time is passed where serviceFrame takes the current time: a ping with
        // "emitted_at" 1000 is answered by a pong with "emitted_at" 1000, whatever the service's
        // clock says.
        session->send(serviceFrame(QStringLiteral("pong"), frame.emittedAt, Json::object(), frame.traceId));
        Q_EMIT deviceSeen(session->author().userId, session->author().deviceId);
    } else if (event == QLatin1String("pong")) {
        return;
    } else if (event == QLatin1String("message.sync_ack")) {
        // Delivery numbers start at 1, so the default of 0 for a missing number names no frame.
        afterAcknowledgement(session,
                             session->acknowledgeDseq(jsonIntOr(payload, "dseq", 0), jsonString(payload, "epoch")));
    } else if (event == QLatin1String("message.cursor_ack")) {
        afterAcknowledgement(session, session->acknowledgeSeq(jsonIntOr(payload, "seq", 0)));
    } else if (event == QLatin1String("offline.ack")) {
        session->acknowledgeBatch(jsonIntOr(payload, "batch_id", 0));
    } else if (const auto handler = m_eventHandlers.constFind(event);
               isChatMessage(event) || handler != m_eventHandlers.constEnd()) {
        // Checked once for chat messages and registered handlers alike, before anything is stored.
        // A payload exactly at the limit passes: the four levels that "offline.batch" adds bring
        // it to kJsonMaxDepth, which clients still accept.
        if (jsonDepth(payload) > kMaxRelayedPayloadDepth) {
            session->send(messageError(frame, m_scheduler.nowMs(),
                                       Json{{"code", "payload_too_deep"},
                                            {"reason", QStringLiteral("the payload nests deeper than %1 levels")
                                                           .arg(kMaxRelayedPayloadDepth)}}));
            return;
        }
        if (isChatMessage(event))
            relayChatMessage(session, frame);
        else
            (*handler)(*session, frame);
    } else {
        log(QStringLiteral("ws event ignored: %1").arg(event));
    }
}

// Registering an event again replaces its handler, and an empty handler removes it. Events that
// handleReady serves itself, such as "ping" or "message.send", do not reach a handler registered
// under their name. A handler must not change this map while it runs, because handleReady calls it
// through an iterator into the map.
void RealtimeHub::setEventHandler(const QString& event, EventHandler handler) {
    if (handler)
        m_eventHandlers.insert(event, std::move(handler));
    else
        m_eventHandlers.remove(event);
}

// A repeated acknowledgement that removes nothing stays silent. Counting after 0 gives everything
// still queued, since the numbers start at 1.
void RealtimeHub::afterAcknowledgement(RealtimeSession* session, qint64 removed) {
    if (removed <= 0) return;
    Q_EMIT framesAcknowledged(session->userId(), session->deviceId(),
                              m_queue->countAfter(session->userId(), session->deviceId(), 0));
}

// Works in a fixed order: validate, claim the id and store the copies in one transaction,
// acknowledge the sender, then wake the receivers. The acknowledgement therefore says that the
// message is stored, not that a device has received it.
void RealtimeHub::relayChatMessage(RealtimeSession* session, const Envelope& frame) {
    const qint64 now = m_scheduler.nowMs();
    const Json& payload = frame.payload.get();
    // A frame without a chat id becomes an empty string here and is refused below as
    // "chat_not_found", without a lookup.
    const QString chatId = frame.chatId.value_or(QString());
    std::optional<QString> proposedId;
    // An explicit null counts as no proposal, so the service mints an id just as it does when the
    // entry is absent.
    if (payload.contains("message_id") && !payload.at("message_id").is_null()) proposedId = jsonString(payload, "message_id");

    const auto refuse = [&](const char* code, const QString& reason) {
        Json body{{"code", code}, {"reason", reason}};
        if (proposedId) body["message_id"] = *proposedId;
        session->send(messageError(frame, now, std::move(body)));
    };

    if (proposedId && !isWireId(*proposedId))
        return refuse("invalid_message_id", QStringLiteral("message_id must be 1-128 characters of [A-Za-z0-9._:-]"));
    const std::optional<ChatInfo> chat = chatId.isEmpty() ? std::nullopt : m_chats->find(chatId);
    if (!chat || !chat->memberIds.contains(session->userId()))
        return refuse("chat_not_found", QStringLiteral("no such chat"));

    // Someone who blocked the sender stops receiving from them in their chat together.
    const QStringList members = withoutBlockers(*chat, session->userId(), chat->memberIds);

    // Both are filled inside the transaction and read after it, to choose the answer and the
    // devices to wake.
    MessageIdClaim claim;
    QList<QPair<QString, QString>> receivers;
    try {
        m_store.transaction([&] {
            receivers.clear();
            // The claim shares the transaction with the copies. If storing a copy fails, the claim
            // is undone with it, and a retry by the client is again a fresh message instead of a
            // replay that nobody received.
            claim = m_messageIds->claim(proposedId, chat->id, session->userId(), frame.traceId);
            // A replay and a conflict both leave with no receivers and part ways after the
            // transaction. If "m1" arrives twice from the same user in the same chat, the second
            // one is acknowledged with "m1" again but queues nothing.
            if (claim.outcome != MessageIdClaim::Outcome::fresh) return;
            for (const QString& member : members) {
                for (const QString& device : m_queue->devicesOf(member)) {
                    // Both parts must match: the sender's other devices still get their copy, and
                    // another user's device that happens to have the same id is not skipped.
                    if (member == session->userId() && device == session->deviceId()) continue;
                    // Built anew for each device, because the target device, the ciphertext
                    // fragment and the metadata entries depend on who receives it.
                    const Json copy =
                        relayedCopy(frame, *chat, claim.messageId, session->author(), member, device, now);
                    m_queue->append(member, device, frame.event, dumpJson(copy));
                    receivers.append({member, device});
                }
            }
        });
    } catch (const AppException& error) {
        log(QStringLiteral("ws relay failed chat=%1: %2").arg(chat->id, error.message()));
        return refuse("internal_error", QStringLiteral("the message could not be stored"));
    }
    if (claim.outcome == MessageIdClaim::Outcome::conflict)
        return refuse("duplicate_message_id", QStringLiteral("message_id is already used"));

    session->send(serviceFrame(QStringLiteral("message.ack"), now, Json{{"message_id", claim.messageId}},
                               frame.traceId, &*chat));
    // The sender waits for this frame; the copies for the other devices can follow it.
    session->flush();
    // Must follow the commit: waking a session inside the transaction could send a frame that a
    // later failure then removes from the queue.
    pumpDevices(receivers);
}

// A device listed twice is pumped once, as one pump serves whatever its queue holds. Devices
// without a ready connection are passed over; their frames stay queued until they connect.
void RealtimeHub::pumpDevices(const QList<QPair<QString, QString>>& devices) {
    QSet<QString> done;
    for (const auto& [userId, deviceId] : devices) {
        const QString key = deviceKey(userId, deviceId);
        if (done.contains(key)) continue;
        done.insert(key);
        if (RealtimeSession* session = readySession(userId, deviceId)) session->pump();
    }
}

// Does not fail for an unknown user: the result is then a plain "user" without a nickname. An
// empty nickname counts as none, which lets displayNameOf fall back to the id.
Sender RealtimeHub::senderFor(const QString& userId) {
    Sender sender{.id = userId, .type = QStringLiteral("user"), .nickName = std::nullopt};
    const auto rows = m_store.query(QStringLiteral("SELECT nickname, type FROM users WHERE id = ?"), {userId});
    if (rows.isEmpty()) return sender;
    if (rows.first().value(QStringLiteral("type")).toString() == QLatin1String("agent"))
        sender.type = QStringLiteral("agent");
    const QString nickname = rows.first().value(QStringLiteral("nickname")).toString();
    if (!nickname.isEmpty()) sender.nickName = nickname;
    return sender;
}

// Blocking has a direction: a row for (u1, u2) means that u1 no longer hears u2, and says nothing
// about u2 hearing u1.
bool RealtimeHub::blocks(const QString& userId, const QString& senderId) {
    return !m_store
                .query(QStringLiteral("SELECT 1 FROM user_blocks WHERE user_id = ? AND blocked_id = ?"), {userId, senderId})
                .isEmpty();
}

// The sender is kept, so their other devices still get copies. In a direct chat of A and B where B
// blocked A, a message from A goes to A's devices alone, while one from B still goes to both.
QStringList RealtimeHub::withoutBlockers(const ChatInfo& chat, const QString& senderId, QStringList userIds) {
    if (chat.type != QLatin1String("direct")) return userIds;
    userIds.removeIf([&](const QString& userId) { return userId != senderId && blocks(userId, senderId); });
    return userIds;
}

void RealtimeHub::admitDevice(const QString& userId, const QString& deviceId) { m_queue->admitDevice(userId, deviceId); }

// Touches only the queue side. An open connection of the device stays open until closeDevice or
// dropDevice ends it.
void RealtimeHub::retireDevice(const QString& userId, const QString& deviceId) {
    m_store.transaction([&] { m_queue->retireDevice(userId, deviceId); });
}

QStringList RealtimeHub::devicesOf(const QString& userId) { return m_queue->devicesOf(userId); }

QString RealtimeHub::ensureDirectChat(const QString& userA, const QString& userB) {
    return m_chats->ensureDirectChat(userA, userB);
}

void RealtimeHub::enqueue(const QString& userId, const QString& deviceId, const QList<Envelope>& frames) {
    m_store.transaction([&] {
        for (const Envelope& frame : frames) {
            Json json = frame.toJson();
            // A stored frame must carry no delivery number: withDeliveryNumberText, which writes
            // the number when the frame is sent, gives up on text that already has one.
            json.erase("seq");
            json.erase("dseq");
            // An empty list tells the device that the frame was encrypted but not for it, whereas
            // a missing entry means it was not encrypted. It is written out here so that the two
            // stay distinct.
            if (frame.ciphertextFragments && frame.ciphertextFragments->isEmpty())
                json["ciphertext_fragments"] = Json::array();
            m_queue->append(userId, deviceId, frame.event, dumpJson(json));
        }
    });
    pumpDevices({{userId, deviceId}});
}

void RealtimeHub::enqueueForAgents(const QStringList& userIds, const QString& event, const Json& payload,
                                   const QString& chatId) {
    enqueueServiceFrame(userIds, event, payload, chatId, true);
}

void RealtimeHub::enqueueForAccounts(const QStringList& userIds, const QString& event, const Json& payload,
                                     const QString& chatId) {
    enqueueServiceFrame(userIds, event, payload, chatId, false);
}

void RealtimeHub::enqueueServiceFrame(const QStringList& userIds, const QString& event, const Json& payload,
                                      const QString& chatId, bool agentsOnly) {
    Json frame = serviceFrame(event, m_scheduler.nowMs(), payload);
    if (!chatId.isEmpty()) frame["chat_id"] = chatId;
    // Serialised once for all receivers, which works because the frame names no target device; a
    // relayed chat message needs its own text per device.
    const QByteArray text = dumpJson(frame);
    QList<QPair<QString, QString>> receivers;
    m_store.transaction([&] {
        for (const QString& userId : userIds) {
            if (agentsOnly) {
                // Asked per account, so a user id that does not exist finds no row and is skipped
                // like a person's account.
                const auto rows =
                    m_store.query(QStringLiteral("SELECT 1 FROM users WHERE id = ? AND type = 'agent'"), {userId});
                if (rows.isEmpty()) continue;
            }
            for (const QString& deviceId : m_queue->devicesOf(userId)) {
                m_queue->append(userId, deviceId, event, text);
                receivers.append({userId, deviceId});
            }
        }
    });
    pumpDevices(receivers);
}

// Goes straight to the queue and not through relayChatMessage: the id is not claimed, nobody is
// acknowledged, and blocks between members do not apply, since the sender is the service.
QString RealtimeHub::postSystemMessage(const QString& chatId, const Json& metadata, const QString& fallbackText) {
    const std::optional<ChatInfo> chat = m_chats->find(chatId);
    if (!chat) return {};
    const qint64 now = m_scheduler.nowMs();
    const QString messageId = QStringLiteral("msg-") + orderedUlid(m_scheduler.clock());
    Envelope frame;
    frame.event = QStringLiteral("message.send");
    frame.traceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    frame.emittedAt = now;
    frame.chatId = chat->id;
    frame.chatType = chat->type;
    frame.to = ChatRef{chat->id, chat->type};
    frame.sender = Sender{.id = QStringLiteral("system"), .type = QStringLiteral("system"), .nickName = std::nullopt};
    frame.payload = JsonValue(Json{{"message_id", messageId},
                                   {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", fallbackText}}})}}}}},
                                   {"metadata", metadata}});
    QList<QPair<QString, QString>> receivers;
    m_store.transaction([&] {
        for (const QString& member : chat->memberIds) {
            for (const QString& device : m_queue->devicesOf(member)) {
                // Copied from the shared frame so that the target device set for one receiver does
                // not carry over to the next.
                Envelope copy = frame;
                copy.targetDeviceId = device;
                m_queue->append(member, device, frame.event, dumpJson(copy.toJson()));
                receivers.append({member, device});
            }
        }
    });
    pumpDevices(receivers);
    return messageId;
}

void RealtimeHub::deliverLiveToPeople(const QStringList& userIds, const QString& event, const Json& payload,
                                      const QString& chatId) {
    Json frame = serviceFrame(event, m_scheduler.nowMs(), payload);
    if (!chatId.isEmpty()) frame["chat_id"] = chatId;
    const QByteArray text = dumpJson(frame);
    for (const QString& userId : userIds) {
        if (senderFor(userId).type == QLatin1String("agent")) continue;
        for (const QString& deviceId : onlineDevicesOf(userId)) {
            // Looked up again by id, because the list holds names and not sessions; a connection
            // that stopped being ready in the meantime is passed over.
            if (RealtimeSession* session = readySession(userId, deviceId)) session->sendText(text);
        }
    }
}

QString RealtimeHub::displayNameOf(const QString& userId) { return senderFor(userId).nickName.value_or(userId); }

qint64 RealtimeHub::queuedCount(const QString& userId, const QString& deviceId) {
    return m_queue->countAfter(userId, deviceId, 0);
}

// True means the frame was handed to a ready connection, not that the device received it. Nothing
// is kept for a resend.
bool RealtimeHub::deliverLive(const QString& userId, const QString& deviceId, const Envelope& frame) {
    RealtimeSession* session = readySession(userId, deviceId);
    if (!session) return false;
    session->send(frame.toJson());
    return true;
}

// Finds only a ready connection, so one still in its handshake or already closing gives false and
// is left as it is.
bool RealtimeHub::closeDevice(const QString& userId, const QString& deviceId, int code, const QString& reason) {
    RealtimeSession* session = readySession(userId, deviceId);
    if (!session) return false;
    session->close(code, reason);
    return true;
}

// Connections still in their handshake are not reached here. They are refused by the deleted_at
// check in handshake, provided the account is already marked as deleted when their "connect"
// arrives.
void RealtimeHub::closeUser(const QString& userId) {
    for (const QString& deviceId : onlineDevicesOf(userId))
        closeDevice(userId, deviceId, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("account deleted"));
}

bool RealtimeHub::dropDevice(const QString& userId, const QString& deviceId) {
    RealtimeSession* session = readySession(userId, deviceId);
    if (!session) return false;
    session->abort();
    return true;
}

}  // namespace ostrel::service
