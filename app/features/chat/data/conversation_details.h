#pragma once

// One conversation as the service's details endpoint describes it, and the display rules the
// group pages build on it.
#include "app/framework/json/json_fwd.h"

#include <QList>
#include <QString>

namespace ostrel {

struct ConversationParticipant {
    QString userId;
    /// "owner", "admin" or "member".
    QString role = QStringLiteral("member");
    QString groupNickname;

    /// Reads one element of "participants"; anything but an object gives the defaults.
    static ConversationParticipant fromJson(const Json& json);
    friend bool operator==(const ConversationParticipant&, const ConversationParticipant&) = default;
};

struct ConversationDetails {
    QString id;
    QString type;
    QString title;
    QString creatorId;
    QString avatarUrl;
    QString description;
    QList<ConversationParticipant> participants;
    /// "all_members" or "owner_only".
    QString memberAddPolicy = QStringLiteral("all_members");
    qint64 announcementRevision = 0;

    bool isGroup() const { return type == QLatin1String("group"); }
    /// The participant with `userId`, or null.
    const ConversationParticipant* participant(const QString& userId) const;

    /// Tolerant: every field falls back to its default when missing or of another type.
    static ConversationDetails fromJson(const Json& json);
    friend bool operator==(const ConversationDetails&, const ConversationDetails&) = default;
};

/// The trimmed group nickname when it is not empty, else the display name unchanged.
QString effectiveGroupName(const QString& groupNickname, const QString& displayName);

/// Owners first, then admins, then everyone else; equal roles keep their input order.
QList<ConversationParticipant> sortParticipantsByRole(const QList<ConversationParticipant>& participants);

/// The text form of a JSON value the service may send as a string or a number ("id", "user_id");
/// empty for an absent or null value.
QString jsonTextForm(const Json& object, std::string_view key);

}  // namespace ostrel
