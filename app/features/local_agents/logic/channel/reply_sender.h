#pragma once

// The outbound side of a local agent's connection: messages, mentions, reactions and media into a
// chat, the typing indicator with its heartbeat, and the transcript records of what the agent
// said. Everything leaves through one transmit function, which refuses while there is no realtime
// link; a refused frame is dropped here, and the tool-facing operations say so by throwing.
#include "app/framework/async/alive.h"
#include "app/framework/async/shared_completion.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AppLocalizations;
class TranscriptStore;
struct Envelope;
struct UploadedMedia;

/// Who sees the agent typing.
struct TypingTarget {
    QString chatId;
    /// The user or group the indicator is addressed to; may be empty.
    QString peerId;
    bool isGroup = false;

    friend bool operator==(const TypingTarget&, const TypingTarget&) = default;
};

/// Someone a mention message addresses.
struct MentionTarget {
    QString userId;
    QString display;
};

/// The last message a chat sent the agent, as an owner card quotes it.
struct OriginMessage {
    QString senderName;
    QString text;
};

/// Whitespace runs made one blank, trimmed, and cut to 24 characters plus "…".
QString originSnippet(const QString& text);
/// The line on an owner card that says where the question comes from; `groupTitle` is the
/// group's title when it is known.
QString renderOriginLine(bool isGroup, const std::optional<OriginMessage>& last,
                         const std::optional<QString>& groupTitle, const AppLocalizations& texts);

class ReplySender final : public QObject {
public:
    /// Puts a frame on the agent's realtime link; false when there is none.
    using Transmit = std::function<bool(const Envelope&)>;
    /// Uploads a file in the agent's name (bytes, file name, MIME type).
    using Upload = std::function<QCoro::Task<UploadedMedia>(QByteArray, QString, QString)>;
    /// The agent's user id and nickname at the moment of recording.
    using SelfName = std::function<std::pair<QString, QString>()>;

    static constexpr std::chrono::seconds typingHeartbeat{4};

    ReplySender(Scheduler& scheduler, Transmit transmit, TranscriptStore& transcripts, SelfName self, Upload upload);

    /// One "message.send" with these fragments; false when it could not be put on the link.
    bool sendFragments(const QString& chatId, bool isGroup, Json fragments, Json mentions = Json::array());
    /// One message with one text fragment, as it is.
    bool sendText(const QString& chatId, bool isGroup, const QString& text);

    // Operations the agent's tools call; each throws when nothing was delivered.
    /// The message, then its transcript record.
    QCoro::Task<void> sendTextRecorded(QString chatId, bool isGroup, QString text);
    /// Mention fragments (also the message's context mentions), then the trimmed text after a blank.
    void sendMention(const QString& chatId, bool isGroup, const QList<MentionTarget>& targets,
                     const std::optional<QString>& text);
    void react(const QString& chatId, bool isGroup, const QString& emoji, const QString& targetMessageId);
    /// Uploads the file and sends it (after its caption); the upload's errors pass unchanged. The
    /// upload as the service described it.
    QCoro::Task<UploadedMedia> sendMedia(QByteArray bytes, QString chatId, bool isGroup, QString fileName,
                                std::optional<QString> mimeType, std::optional<QString> caption,
                                std::optional<qint64> durationMs);

    void startTyping(const TypingTarget& target);
    void stopTyping(const TypingTarget& target);
    /// While a card waits for the owner the indicator pauses, and resumes afterwards.
    void setWaitingForOwner(bool waiting);
    const std::optional<TypingTarget>& typingTarget() const { return m_typing; }
    bool isHeartbeating() const { return m_heartbeat.isActive(); }

    QCoro::Task<void> recordOutbound(QString chatId, QString text);
    QCoro::Task<void> recordOutboundMedia(QString chatId, QString caption, QString fileName, QByteArray bytes);
    /// "out-" + microseconds + "-" + a per-connection counter: two records in one microsecond
    /// would otherwise share an id, and the store keeps only the first.
    QString nextOutboundId();

    /// From now on every message put on the link is followed until the service acknowledged or
    /// refused it: a connection about to end says its last words this way.
    void followDelivery();
    /// The service's "message.ack" or "message.error" for a frame of this sender.
    void settle(const Envelope& envelope);
    /// The link dropped: what was followed will get no answer.
    void forgetFollowed();
    /// Completes once every followed message is answered, the link dropped, or `bound` passed.
    QCoro::Task<void> followedSettled(std::chrono::milliseconds bound);

    /// Stops the heartbeat for good.
    void dispose();

private:
    Envelope head(const QString& event, const QString& chatId) const;
    void sendTyping(const TypingTarget& target, bool typing);
    void startHeartbeat();

    Scheduler& m_scheduler;
    Transmit m_transmit;
    TranscriptStore& m_transcripts;
    SelfName m_self;
    Upload m_upload;
    ScopedTimer m_heartbeat;
    std::optional<TypingTarget> m_typing;
    bool m_disposed = false;
    bool m_following = false;
    QSet<QString> m_followed;
    SharedCompletion<void> m_followedAnswered;
    AliveFlag m_alive;
};

}  // namespace ostrel
