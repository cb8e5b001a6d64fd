/*
 * Turns the service's description of a conversation into plain values and holds the rules for
 * showing its members. Parsing runs from the conversation down to each participant, with ids going
 * through jsonTextForm so that numbers and strings compare alike. The name and sorting helpers
 * work on the parsed values and leave their input untouched.
 */
#include "app/features/chat/data/conversation_details.h"

#include "app/core/utils/display_name.h"
#include "app/framework/json/json.h"

#include <algorithm>

namespace ostrel {

QString jsonTextForm(const Json& object, std::string_view key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<QString>();
    // A value that is not a string is written out as JSON: 42 becomes "42", and true becomes
    // "true".
    return QString::fromStdString(it->dump());
}

ConversationParticipant ConversationParticipant::fromJson(const Json& json) {
    ConversationParticipant participant;
    participant.userId = jsonTextForm(json, "user_id");
    // The default stands in for a missing role only; an unknown role string is kept as sent and
    // later sorts with the members.
    participant.role = jsonOptString(json, "role").value_or(QStringLiteral("member"));
    participant.groupNickname = jsonString(json, "group_nickname");
    return participant;
}

// The pointer leads into this object's own list. It must not be used after the details are
// destroyed or the list is changed, so never keep it from a temporary.
const ConversationParticipant* ConversationDetails::participant(const QString& userId) const {
    for (const ConversationParticipant& p : participants) {
        if (p.userId == userId) return &p;
    }
    return nullptr;
}

ConversationDetails ConversationDetails::fromJson(const Json& json) {
    ConversationDetails details;
    details.id = jsonTextForm(json, "id");
    details.type = jsonString(json, "type");
    // Cleaned while parsing, so readers of the title get the sanitized form.
    details.title = sanitizeDisplayName(jsonString(json, "title"));
    details.creatorId = jsonTextForm(json, "creator_id");
    details.avatarUrl = jsonString(json, "avatar_url");
    details.description = jsonString(json, "description");
    if (const Json* list = jsonArray(json, "participants")) {
        for (const Json& element : *list) details.participants.append(ConversationParticipant::fromJson(element));
    }
    details.memberAddPolicy = jsonOptString(json, "member_add_policy").value_or(QStringLiteral("all_members"));
    details.announcementRevision = jsonIntOr(json, "announcement_revision", 0);
    return details;
}

QString effectiveGroupName(const QString& groupNickname, const QString& displayName) {
    const QString trimmed = groupNickname.trimmed();
    // A nickname of only spaces counts as none: "  Ann " gives "Ann", while "   " gives the
    // display name, which is not trimmed.
    return trimmed.isEmpty() ? displayName : trimmed;
}

QList<ConversationParticipant> sortParticipantsByRole(const QList<ConversationParticipant>& participants) {
    const auto rank = [](const ConversationParticipant& p) {
        if (p.role == QLatin1String("owner")) return 0;
        if (p.role == QLatin1String("admin")) return 1;
        return 2;
    };
    QList<ConversationParticipant> sorted = participants;
    // The sort must be stable to keep the input order within a rank: member A, admin B, owner C,
    // admin D becomes C, B, D, A.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const ConversationParticipant& a, const ConversationParticipant& b) { return rank(a) < rank(b); });
    return sorted;
}

}  // namespace ostrel
