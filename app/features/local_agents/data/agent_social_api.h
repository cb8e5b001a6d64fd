#pragma once

// The agent connect client bound to one agent's access token: friends, friend requests, the
// agent's profile, user search and moments, in the agent's own name. Text fields of the rows are
// never absent; a plain text field of another JSON type fails the whole call (FormatException).
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/framework/json/json_fwd.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

struct AgentUserRow {
    QString id;
    QString nickname;
    QString type = QStringLiteral("human");
    friend bool operator==(const AgentUserRow&, const AgentUserRow&) = default;
};

struct AgentFriendRow {
    QString id;
    QString nickname;
    QString type = QStringLiteral("human");
    QString bio;
    QString status = QStringLiteral("offline");
    friend bool operator==(const AgentFriendRow&, const AgentFriendRow&) = default;
};

struct AgentFriendRequestRow {
    QString id;
    QString fromUserId;
    QString toUserId;
    QString greeting;
    QString status = QStringLiteral("pending");
    QString peerNickname;
    friend bool operator==(const AgentFriendRequestRow&, const AgentFriendRequestRow&) = default;
};

struct AgentMomentRow {
    QString id;
    QString authorId;
    QString text;
    int imageCount = 0;
    qint64 commentsTotal = 0;
    qint64 reactionCount = 0;
    qint64 createdAtMs = 0;
    friend bool operator==(const AgentMomentRow&, const AgentMomentRow&) = default;
};

struct AgentMomentComment {
    QString id;
    QString authorId;
    QString text;
    std::optional<QString> replyToCommentId;
    friend bool operator==(const AgentMomentComment&, const AgentMomentComment&) = default;
};

struct AgentMomentDetail {
    AgentMomentRow moment;
    QList<AgentMomentComment> comments;
    friend bool operator==(const AgentMomentDetail&, const AgentMomentDetail&) = default;
};

AgentUserRow agentUserRowFromJson(const Json& json);
AgentFriendRow agentFriendRowFromJson(const Json& json);
AgentFriendRequestRow agentFriendRequestRowFromJson(const Json& json);
AgentMomentRow agentMomentRowFromJson(const Json& json);
AgentMomentComment agentMomentCommentFromJson(const Json& json);

/// Milliseconds since the epoch from a service time: a number above 100,000,000,000 is already
/// milliseconds, a smaller one seconds; a text is an ISO 8601 time, else a whole number read as
/// such; anything else 0.
qint64 agentTimestampMs(const Json& value);

class AgentSocialApi {
public:
    /// Most ids one `nicknames` call looks up.
    static constexpr int maxNicknameLookups = 20;

    AgentSocialApi(AgentConnectApi api, QString token);

    /// Rows without an id are dropped.
    QCoro::Task<QList<AgentUserRow>> searchUsers(QString query, int limit) const;
    QCoro::Task<JsonValue> registerApp(QString appId, QString name, QString url) const;
    /// Sends only the values given.
    QCoro::Task<JsonValue> updateProfile(std::optional<QString> nickname, std::optional<QString> bio,
                                         std::optional<QString> avatarUrl) const;
    /// `direction` is one path segment ("incoming" or "outgoing").
    QCoro::Task<QList<AgentFriendRequestRow>> friendRequests(QString direction) const;
    /// Rows without an id are dropped.
    QCoro::Task<QList<AgentFriendRow>> friends() const;
    /// The uploaded image's absolute address.
    QCoro::Task<QString> uploadImage(QByteArray bytes, QString fileName, QString mimeType) const;
    QCoro::Task<AgentMomentDetail> moment(QString momentId) const;
    /// Sanitised nicknames of the first distinct non-empty ids (at most maxNicknameLookups), looked
    /// up one after another; ids without a name are left out.
    QCoro::Task<QHash<QString, QString>> nicknames(QStringList userIds) const;
    QCoro::Task<QList<AgentMomentRow>> moments(int limit) const;
    QCoro::Task<JsonValue> removeFriend(QString userId) const;
    QCoro::Task<JsonValue> respondToFriendRequest(QString requestId, bool accept) const;
    QCoro::Task<JsonValue> addFriend(QString userId, std::optional<QString> greeting = std::nullopt) const;
    QCoro::Task<JsonValue> deleteMomentComment(QString momentId, QString commentId) const;
    QCoro::Task<JsonValue> commentOnMoment(QString momentId, QString text,
                                           std::optional<qint64> replyToCommentId = std::nullopt) const;
    QCoro::Task<JsonValue> reactToMoment(QString momentId, QString emoji) const;
    QCoro::Task<JsonValue> deleteMoment(QString momentId) const;
    QCoro::Task<JsonValue> publishMoment(QString text, QStringList imageUrls) const;

private:
    AgentConnectApi m_api;
    QString m_token;
};

}  // namespace ostrel
