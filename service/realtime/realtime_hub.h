#pragma once

// The realtime protocol as this service speaks it at "/ws".
//
// Every frame, both ways, is one JSON envelope in one text message ("version" "2", "event",
// "trace_id", "emitted_at", "chat_id", "chat_type", "origin_device_id", "target_device_id", "seq",
// "dseq", "to", "sender", "payload", "ciphertext_fragments"). Binary messages and text that is not
// an envelope (JSON nested deeper than kJsonMaxDepth included) are ignored (logged, the
// connection stays up). A message over ServiceSettings::maxWebSocketMessageBytes closes the
// connection with 1009, handshake or not.
//
// Handshake
//   1. On upgrade the service sends "connect.challenge" {"nonce"}: 32 hex characters, good for this
//      connection only. A connection without a successful "connect" after 15 s is closed (1008).
//      Frames other than "connect" are ignored until then.
//   2. The client sends "connect" {"token", "nonce", "device_id", "client_version",
//      "protocol_version", "capabilities"}.
//   3. Refusal: "hello-fail" {"reason"}, then a normal close (1000). Reasons:
//        "authentication failed"  the token is missing, forged, expired, a refresh token, or bound
//                                 (claim "did") to another device: retrying will not help;
//        "nonce mismatch"         the nonce is not this connection's challenge;
//        "invalid device id"      "device_id" missing or not 1-128 characters of [A-Za-z0-9._:-].
//   4. Success: "hello-ok" {"ack_mode": "dseq", "ack_epoch": <fresh random text>} when capability
//      "reliable_delivery_v2" is true and ServiceSettings::realtimeV1Acks is off; otherwise
//      "hello-ok" {"ack_mode": "v1"} (no epoch). The device is recorded for its user then (table
//      ws_devices), unless its sign-in or its registration over REST recorded it before
//      (admitDevice): from that moment it receives its copy of every chat message, online or not,
//      until it is removed or signed out (retireDevice).
//   A second connection of the same user and device replaces the first: when the newer one
//   succeeds, the older one is closed with 4001 "session replaced".
//
// Keep-alive: "ping" is answered at once with "pong", echoing "trace_id" (when present) and
// "emitted_at", payload {}. "pong" is accepted silently. The service sends no pings of its own
// (tests push one with deliverLive).
//
// Durable frames and their numbers
//   Frames that must not be lost are queued per device (table ws_queue) before they are sent, each
//   with the device's own number: 1, 2, 3, ... without gaps. Queued: the relayed copies of
//   "message.send" and "message.reply", and whatever enqueue() is given. Everything else
//   ("message.ack", "message.error", "pong", handshake frames, frames of deliverLive) is live only
//   and numberless: a client acknowledges only frames its handlers record, so a numbered frame it
//   never records would hold back every acknowledgement after it. For the same reason only events
//   the client records may be enqueued ("message.send", "message.reply", "message.recall",
//   "history.transit", "notify.signal", "sync.mark", or events it has no handler for). Agent
//   devices acknowledge every frame they handled, so they are also queued
//   "chat.metadata.invalidated".
//   A queued frame is deleted only when an acknowledgement covers it, and the queue survives
//   restarts. An acknowledgement never reaches past what its own connection was sent.
//
// "dseq" mode
//   Each queued frame sent on the connection carries "dseq": 1 for the first after "hello-ok",
//   then +1, restarting at 1 on every connection (each has a new epoch). Right after "hello-ok"
//   everything queued for the device is sent as ordinary frames, oldest first, followed by
//   "replay.done" (payload {}, no dseq) once the queue is drained; later frames follow live, in
//   queue order. "message.sync_ack" {"dseq", "epoch"} deletes every frame sent on this connection
//   with a dseq up to "dseq"; an epoch that is not the connection's is ignored.
//
// v1 mode
//   Queued frames carry "seq" (the device's number). Right after "hello-ok" they are sent in
//   "offline.batch" {"batch_id": 1, 2, ... per connection, "items": up to
//   ServiceSettings::realtimeOfflineBatchSize envelopes in seq order, "remaining": frames still
//   queued after this batch}. Up to ServiceSettings::realtimeOfflineBatchesInFlight batches are out
//   at once, counted from the oldest one not yet answered by "offline.ack" {"batch_id"}; frames
//   queued meanwhile join later batches. When an acknowledged batch leaves
//   nothing behind, "offline.done" (payload {}) follows; nothing at all is sent when the queue was
//   empty at connect. Then frames go out one by one as they come. "offline.ack" deletes nothing:
//   "message.cursor_ack" {"seq"} deletes every frame up to "seq" that this connection was sent.
//
// Chat messages: uplink "message.send" and "message.reply"
//   - "chat_id" must name a conversation the sender belongs to; otherwise "message.error" with
//     code "chat_not_found" (the same for a chat that exists without the sender).
//   - payload "message_id" is the client's proposal: 1-128 characters of [A-Za-z0-9._:-], else code
//     "invalid_message_id". The first use binds the id to the chat and the sending user. The same
//     user sending it to the same chat again (a replayed frame) is acknowledged again with the same
//     id and relayed no second time; anyone else, or another chat, gets code "duplicate_message_id".
//     Without a proposal the service mints "msg-" + a ULID, remembered under the user's "trace_id",
//     so a replay of that frame gets the same id and is not relayed twice either.
//   - Relay: one queued copy for every recorded device of every member, including the sender's own
//     other devices, never the sending device. In a direct chat, a member who blocked the sender
//     (table user_blocks) gets no copy; the sender is acknowledged as usual and, as no device of
//     the member receives the message, gets no delivery receipt; the same for the member's view of
//     the sender typing and reacting. Groups relay to every member. Each copy: version "2", the
//     event, the sender's "trace_id", "emitted_at" = the service's time, "chat_id", "chat_type"
//     (the conversation's type), "origin_device_id" = the sending connection's device, "target_device_id" = the
//     receiving device, "to" {chat id, chat type}, "sender" {"id", "type": "agent" for agent
//     accounts else "user", "nick_name" when the account has one} from the authenticated
//     connection (whatever the frame claimed), payload with "message_id" set to the final id,
//     and "ciphertext_fragments" holding only the fragment whose "device_id" is the receiving
//     device ([] when the frame was encrypted but not for it; absent when it was not encrypted).
//     Copies for other users lose the payload entries "metadata" and "_metadata"; the sender's own
//     devices keep them.
//   - Answer to the sending connection, after the copies are stored: "message.ack" {trace_id
//     echoed, "chat_id", "chat_type", payload {"message_id"}}. Refusals: "message.error" {trace_id
//     echoed, "chat_id" as sent, payload {"code", "reason", "message_id" when one was proposed}}.
//     Code "internal_error" when storing failed (nothing was relayed then).
//
// Relayed events (chat messages and every event a feature relays) whose payload nests deeper than
// kMaxRelayedPayloadDepth are refused with "message.error" {"code": "payload_too_deep"}: a relayed
// copy may travel inside "offline.batch", four levels below the batch frame, and no frame the
// service sends may nest deeper than a client accepts.
//
// Other uplink events are ignored for now (logged by name).
//
// Tests and the benchmark drive the service in-process through the methods below: enqueue frames
// for a device, push live frames, close or drop a device's connection (4001, 4002 with the close
// reason {"retry_after_ms": n}), and make direct chats. The development setting
// ServiceSettings::devDirectChats makes direct chats at start.

#include "app/core/network/ws/envelope.h"
#include "app/framework/time/scheduler.h"
#include "service/service_settings.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWebSocket>
#include <functional>
#include <memory>

class QAbstractSocket;

namespace ostrel::service {

/// Deepest payload of a relayed event: its copy may sit inside "offline.batch" (batch frame,
/// payload, items, item frame, item payload), and no frame may nest deeper than kJsonMaxDepth.
inline constexpr int kMaxRelayedPayloadDepth = kJsonMaxDepth - 4;

class ChatDirectory;
struct ChatInfo;
class DeliveryQueue;
class JwtService;
class MessageIdRegistry;
class RealtimeSession;
class ServiceStore;

/// Owner of the realtime connections at "/ws". The connections arrive already upgraded on the
/// service's own port (QHttpServer hands them over from its "/ws" route).
class RealtimeHub : public QObject {
    Q_OBJECT
public:
    /// Every argument must outlive the hub.
    RealtimeHub(Scheduler& scheduler, ServiceStore& store, const JwtService& jwt, const ServiceSettings& settings,
                QObject* parent = nullptr);
    ~RealtimeHub() override;

    /// Takes over one upgraded connection.
    /// `connection`, when given, is the TCP connection under the socket, where the session writes
    /// its frames as bytes (RealtimeSession::writeFramesTo).
    void accept(std::unique_ptr<QWebSocket> socket, QAbstractSocket* connection = nullptr);

    /// Connections still open or closing.
    qsizetype connectionCount() const;
    /// Whether the device has a connection past its handshake.
    bool isOnline(const QString& userId, const QString& deviceId) const;
    /// The devices of `userId` that have a connection past its handshake.
    QStringList onlineDevicesOf(const QString& userId) const;

    // For tests, the benchmark and the development setting.

    /// The device of `userId` receives from now on, connected or not (a sign-in, a registration).
    void admitDevice(const QString& userId, const QString& deviceId);
    /// The device of `userId` receives nothing more and loses what waited for it (a removal, a
    /// sign-out).
    void retireDevice(const QString& userId, const QString& deviceId);
    /// The devices of `userId` that receive.
    QStringList devicesOf(const QString& userId);
    /// `userIds` without those who blocked `senderId`, when `chat` is a direct chat (a group is
    /// shared with others and keeps everyone).
    QStringList withoutBlockers(const ChatInfo& chat, const QString& senderId, QStringList userIds);

    /// The direct chat of two different users, created when they have none.
    QString ensureDirectChat(const QString& userA, const QString& userB);
    /// Queues `frames` for the device in one transaction (recording the device when new) and sends
    /// them when it is online. Delivery numbers the frames carry are replaced. See the list of
    /// events above that may be queued.
    void enqueue(const QString& userId, const QString& deviceId, const QList<Envelope>& frames);
    /// Queues a frame of the service itself (`event`, `payload`, and `chatId` when not empty) for
    /// every device of each agent account among `userIds`; people's accounts are skipped.
    void enqueueForAgents(const QStringList& userIds, const QString& event, const Json& payload,
                          const QString& chatId = {});
    /// The same for every recorded device of every account among `userIds`, people included: only
    /// for events a person's client records ("notify.signal", say).
    void enqueueForAccounts(const QStringList& userIds, const QString& event, const Json& payload,
                            const QString& chatId = {});
    /// Posts a message of the service itself into the chat (a group event such as "group_created"):
    /// a "message.send" from the sender "system" (as the agents' permission receipts), without an
    /// origin device, whose payload carries `metadata` (the event's "kind" and names) and
    /// `fallbackText` as its one text fragment for clients that do not know the kind. Queued for
    /// every recorded device of every member. Returns the message id; nothing is posted for an
    /// unknown chat (empty id).
    QString postSystemMessage(const QString& chatId, const Json& metadata, const QString& fallbackText);
    /// Sends a frame of the service itself live to every online device of the people among
    /// `userIds`; agent accounts are skipped (they are queued their copies by enqueueForAgents).
    /// For events a person's client does not acknowledge, such as "chat.metadata.invalidated": a
    /// device that is offline loads the conversation afresh when it starts.
    void deliverLiveToPeople(const QStringList& userIds, const QString& event, const Json& payload,
                             const QString& chatId = {});
    /// The account's display name: its nickname, else its id.
    QString displayNameOf(const QString& userId);
    /// Frames queued for the device and not yet acknowledged.
    qint64 queuedCount(const QString& userId, const QString& deviceId);
    /// Sends `frame` as it is to the device's connection, without queueing; false when offline.
    bool deliverLive(const QString& userId, const QString& deviceId, const Envelope& frame);
    /// Closes the device's connection with `code` and `reason`; false when offline.
    bool closeDevice(const QString& userId, const QString& deviceId, int code, const QString& reason = {});
    /// Drops the device's connection without a close frame; false when offline.
    bool dropDevice(const QString& userId, const QString& deviceId);
    /// Closes every realtime link of the user (a deleted account).
    void closeUser(const QString& userId);

    /// Serves a client event the hub does not handle itself. Features register their relays here
    /// (one handler per event; the frame arrives from a connection past its handshake).
    using EventHandler = std::function<void(RealtimeSession& session, const Envelope& frame)>;
    void setEventHandler(const QString& event, EventHandler handler);

Q_SIGNALS:
    /// An acknowledgement of the device removed frames from its queue; `remaining` are left.
    void framesAcknowledged(const QString& userId, const QString& deviceId, qint64 remaining);
    /// The device said hello or pinged on its connection.
    void deviceSeen(const QString& userId, const QString& deviceId);

private:
    void onText(RealtimeSession* session, const QString& text);
    void onDisconnected(RealtimeSession* session);
    void handshake(RealtimeSession* session, const Envelope& connect);
    void handleReady(RealtimeSession* session, const Envelope& frame);
    void relayChatMessage(RealtimeSession* session, const Envelope& frame);
    void afterAcknowledgement(RealtimeSession* session, qint64 removed);
    /// Sends what was just queued to the devices that are online.
    void pumpDevices(const QList<QPair<QString, QString>>& devices);
    RealtimeSession* readySession(const QString& userId, const QString& deviceId) const;
    void enqueueServiceFrame(const QStringList& userIds, const QString& event, const Json& payload,
                             const QString& chatId, bool agentsOnly);
    Sender senderFor(const QString& userId);
    /// Whether `userId` blocked `senderId`.
    bool blocks(const QString& userId, const QString& senderId);

    Scheduler& m_scheduler;
    ServiceStore& m_store;
    const JwtService& m_jwt;
    const bool m_v1Acks;
    const int m_offlineBatchSize;
    const int m_offlineBatchesInFlight;
    const qint64 m_maxMessageBytes;
    std::unique_ptr<DeliveryQueue> m_queue;
    std::unique_ptr<ChatDirectory> m_chats;
    std::unique_ptr<MessageIdRegistry> m_messageIds;
    QList<QPointer<RealtimeSession>> m_sessions;
    /// The ready connection of each device, keyed by user id + "\n" + device id.
    QHash<QString, QPointer<RealtimeSession>> m_byDevice;
    QHash<QString, EventHandler> m_eventHandlers;
};

}  // namespace ostrel::service
