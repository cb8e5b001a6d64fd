/*
 * Turns the service's JSON for an announcement into a value, leaving the creation time absent when
 * there is none to parse.
 */
#include "app/features/chat/data/group_announcement.h"

#include "app/core/utils/date_time_text.h"
#include "app/features/chat/data/conversation_details.h"
#include "app/framework/json/json.h"

namespace ostrel {

GroupAnnouncement GroupAnnouncement::fromJson(const Json& json) {
    GroupAnnouncement announcement;
    announcement.id = jsonTextForm(json, "id");
    announcement.content = jsonString(json, "content");
    announcement.authorId = jsonTextForm(json, "author_id");
    // An empty string is treated like a missing one and never reaches the parser.
    if (const auto createdAt = jsonOptString(json, "created_at"); createdAt && !createdAt->isEmpty())
        announcement.createdAt = parseDateTimeMs(*createdAt);
    return announcement;
}

}  // namespace ostrel
