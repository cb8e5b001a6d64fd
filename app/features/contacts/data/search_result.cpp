/*
 * Reads one user search hit from JSON, refusing anything but an object, cleaning the nickname with
 * sanitizeDisplayName and taking a hit without a type as "human".
 */
#include "app/features/contacts/data/search_result.h"

#include "app/core/models/json_fields.h"
#include "app/core/utils/display_name.h"

namespace ostrel {

SearchResult SearchResult::fromJson(const Json& json) {
    using namespace jsonfields;
    requireObject(json, "search result");
    SearchResult hit;
    hit.id = textForm(present(json, "id"));
    hit.nickname = sanitizeDisplayName(stringOr(json, "nickname", "search result"));
    hit.avatarUrl = stringOr(json, "avatar_url", "search result");
    hit.type = stringOr(json, "type", "search result", QStringLiteral("human"));
    return hit;
}

}  // namespace ostrel
