/*
 * Builds a presence from a JSON object; the result keeps `known` at its default true, which sets
 * it apart from `unknown()`.
 */
#include "app/core/models/presence.h"

#include "app/core/models/json_fields.h"
#include "app/core/utils/date_time_text.h"

namespace ostrel {

Presence Presence::fromJson(const Json& json) {
    jsonfields::requireObject(json, "presence");
    Presence presence;
    presence.online = jsonfields::optBool(json, "online", "presence").value_or(false);
    if (const auto text = jsonOptString(json, "last_seen_at")) presence.lastSeenAt = parseDateTimeMs(*text);
    return presence;
}

}  // namespace ostrel
