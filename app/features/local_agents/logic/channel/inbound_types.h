#pragma once

// What one realtime envelope means to a local agent, and the records the turn runners, the
// renderers and the owner-ask registry pass between them. Plain values: no network or UI here.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

/// Why an envelope is nothing for this agent. Every reject is silent.
enum class InboundReject {
    notABusinessEvent,
    ownIdUnknown,
    malformed,
    systemSender,
    selfEcho,
    unsupportedMode,
    nothingRenderable,
};

/// A "notify.signal" from the service; the event id deduplicates repeats.
struct NotifySignal {
    QString type;
    /// May be empty.
    QString entityId;
    QString eventId;

    friend bool operator==(const NotifySignal&, const NotifySignal&) = default;
};

enum class NotifySignalAction {
    repullGroupSettings,
    evictConversation,
    momentCommentCreated,
    momentCommentReplied,
    memberJoined,
    ignore,
};

/// "chat.metadata.invalidated": which parts of a chat's metadata changed.
struct MetadataInvalidation {
    /// Empty when the payload named none.
    QStringList scope;

    /// Whether the owner's behaviour text may have changed: an empty scope, "behavior", or any
    /// key this client does not know counts.
    bool touchesBehavior() const;

    friend bool operator==(const MetadataInvalidation&, const MetadataInvalidation&) = default;
};

struct RecallInstruction {
    QString chatId;
    QString targetMessageId;

    friend bool operator==(const RecallInstruction&, const RecallInstruction&) = default;
};

/// The owner's decision on an action the service held for approval, relayed by "system".
struct PermissionOutcome {
    QString requestId;
    QString operation;
    QString outcome;
    QString reason;

    bool isApproved() const;

    friend bool operator==(const PermissionOutcome&, const PermissionOutcome&) = default;
};

/// One attachment of an accepted message, before it is downloaded.
struct InboundMedia {
    /// "image", "file", "audio" or "video".
    QString kind;
    QString url;
    /// Empty when the fragment had none.
    QString name;
    std::optional<qint64> durationMs;

    friend bool operator==(const InboundMedia&, const InboundMedia&) = default;
};

/// An attachment that reached this computer.
struct LandedMedia {
    InboundMedia media;
    QString localPath;

    friend bool operator==(const LandedMedia&, const LandedMedia&) = default;
};

/// A chat message meant for this agent.
struct AcceptedInbound {
    /// Empty when the payload had none; such a message is never deduplicated.
    QString messageId;
    QString chatId;
    bool isGroup = false;
    QString senderId;
    QString senderName;
    QString text;
    QList<InboundMedia> media;
    /// Insertion-ordered and without repeats: fragment mentions first, then context mentions.
    QStringList mentionIds;
    bool mentionsUs = false;
    std::optional<QString> replyToMessageId;
    std::optional<QString> quotedText;
    std::optional<QString> quotedSenderName;

    friend bool operator==(const AcceptedInbound&, const AcceptedInbound&) = default;
};

/// The verdict on one envelope: at most one slot is set.
struct InboundResult {
    std::optional<AcceptedInbound> accepted;
    std::optional<InboundReject> reject;
    std::optional<PermissionOutcome> permission;
    std::optional<NotifySignal> signal;
    std::optional<MetadataInvalidation> metadata;
    std::optional<RecallInstruction> recall;

    static InboundResult rejected(InboundReject reason);

    friend bool operator==(const InboundResult&, const InboundResult&) = default;
};

/// The routing fields of an envelope that the filter reads.
struct InboundHead {
    QString chatId;
    QString chatType;
    /// Present only when the envelope carried a sender object.
    struct Sender {
        QString id;
        QString nickName;

        friend bool operator==(const Sender&, const Sender&) = default;
    };
    std::optional<Sender> sender;

    friend bool operator==(const InboundHead&, const InboundHead&) = default;
};

/// Who said something, as a prompt introduces them.
struct SpeakerProfile {
    QString id;
    QString displayName;
    bool isOwner = false;
    bool isGroupOwner = false;

    friend bool operator==(const SpeakerProfile&, const SpeakerProfile&) = default;
};

/// The prompt prints the enumerator's name.
enum class SpeakerRelation { selfAgent, owner, peerUser };
QString speakerRelationName(SpeakerRelation relation);
SpeakerRelation relationTo(const SpeakerProfile& profile, const QString& agentUserId);

/// Where one turn acts: the tool actions and the owner asks read it, and a tool that already
/// answered with a mention marks it so the turn's text reply is not sent as well.
struct McpTurnScope {
    QString chatId;
    bool isGroup = false;
    /// The message that woke the turn; none for event and wake turns.
    std::optional<QString> triggerMessageId;
    bool mentionSent = false;

    void markMentionSent() { mentionSent = true; }
};

}  // namespace ostrel
