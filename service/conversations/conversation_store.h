#pragma once

// The conversation records behind "/v1/conversations": reading them as the client's JSON, paging
// a user's list, and the changes the routes make. Statements run on the service's store with
// bound values only; callers check access rights first (see conversation_routes.cpp).
#include "app/framework/json/json_fwd.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {
class Clock;
}

namespace ostrel::service {

class ServiceStore;

struct ConversationMember {
    QString userId;
    /// "owner", "admin" or "member".
    QString role;
    QString groupNickname;
    qint64 joinedAt = 0;
};

struct ConversationRow {
    QString id;
    /// "direct", "group" or "self".
    QString type;
    QString title;
    QString avatarUrl;
    QString description;
    QString creatorId;
    QString memberAddPolicy;
    qint64 announcementRevision = 0;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
};

/// One page of a user's list and the cursor of the next, if any.
struct ConversationPage {
    QList<Json> conversations;
    std::optional<QString> nextBefore;
};

class ConversationStore {
public:
    ConversationStore(ServiceStore& store, const Clock& clock);

    std::optional<ConversationRow> find(const QString& conversationId);
    QList<ConversationMember> members(const QString& conversationId);
    /// The member `userId` of the conversation, or nothing.
    std::optional<ConversationMember> member(const QString& conversationId, const QString& userId);
    bool userExists(const QString& userId);

    /// The conversation as `viewerId` sees it: the details object, with "participants" only when
    /// `withParticipants`, and the other member as "peer" in a direct chat.
    Json toJson(const ConversationRow& row, const QString& viewerId, bool withParticipants);

    /// The conversations of `userId`, most recently active first (the later of the last change
    /// and the last message), then by id; `before` is the cursor of the previous page.
    ConversationPage listPage(const QString& userId, const std::optional<QString>& before, int limit);

    /// A new group owned by `creatorId` with the other `memberIds` as members.
    QString createGroup(const QString& creatorId, const QString& title, const QStringList& memberIds);
    /// The user's own-notes conversation, created when missing.
    QString ensureSelfChat(const QString& userId);
    /// Sets one text column ("title", "description", "avatar_url" or "member_add_policy").
    void setField(const QString& conversationId, const QString& column, const QString& value);
    void addMember(const QString& conversationId, const QString& userId);
    void removeMember(const QString& conversationId, const QString& userId);
    void setRole(const QString& conversationId, const QString& userId, const QString& role);
    void setGroupNickname(const QString& conversationId, const QString& userId, const QString& nickname);
    /// Removes the user; an owner who leaves hands the group to the longest-standing admin, else
    /// the longest-standing member; the last member leaving dissolves it.
    void leave(const QString& conversationId, const QString& userId);
    void dissolve(const QString& conversationId);

    QList<Json> announcements(const QString& conversationId);
    Json createAnnouncement(const QString& conversationId, const QString& authorId, const QString& content);
    /// nullopt when the conversation has no such announcement.
    std::optional<Json> editAnnouncement(const QString& conversationId, const QString& announcementId,
                                         const QString& content);
    bool deleteAnnouncement(const QString& conversationId, const QString& announcementId);

    /// The agents of `ownerId` that are members of the conversation, with their settings.
    QList<Json> ownerAgentSettings(const QString& conversationId, const QString& ownerId);
    /// The user id of the agent account `agentId` (its "agt_" id or its user id) owned by `ownerId`.
    std::optional<QString> ownedAgentUserId(const QString& ownerId, const QString& agentId);
    /// Applies the given members of {"muted", "reply_mode", "batch_delay_seconds"} (already
    /// checked) and returns the stored record with its new version.
    Json patchAgentSettings(const QString& conversationId, const QString& agentUserId, const Json& changes);

    /// "pinned", "hidden" or "muted".
    QStringList prefIds(const QString& userId, const QString& kind);
    void changePrefIds(const QString& userId, const QString& kind, const QStringList& add, const QStringList& remove);

private:
    void touch(const QString& conversationId);
    void deleteMember(const QString& conversationId, const QString& userId);
    void bumpAnnouncementRevision(const QString& conversationId);

    ServiceStore& m_store;
    const Clock& m_clock;
};

/// "2024-03-05T07:05:09.123Z".
QString rfc3339(qint64 ms);

}  // namespace ostrel::service
