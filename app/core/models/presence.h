#pragma once

#include "app/framework/json/json_fwd.h"

#include <QtGlobal>
#include <optional>

namespace ostrel {

/// Whether a user is online and when they were last seen.
struct Presence {
    bool online = false;
    /// Milliseconds since the Unix epoch (UTC).
    std::optional<qint64> lastSeenAt;
    /// False only for `unknown()`, the presence before any report arrived.
    bool known = true;

    static Presence unknown() { return Presence{false, std::nullopt, false}; }

    /// "online" must be a JSON boolean when present (absent reads false); an absent or
    /// unreadable "last_seen_at" stays absent.
    static Presence fromJson(const Json& json);
    friend bool operator==(const Presence&, const Presence&) = default;
};

}  // namespace ostrel
