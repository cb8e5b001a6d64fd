#pragma once

// What the side rail's badges show, as plain values, and which badge wins on a tab.

namespace ostrel {

struct RailBadge {
    enum class Kind { none, ask, dot, count };
    Kind kind = Kind::none;
    int count = 0;

    friend bool operator==(const RailBadge&, const RailBadge&) = default;
};

/// What a primary tab shows at its box's corner: the "?" of a waiting agent question first (chat
/// tab), then the dot, then the count (downloads: running downloads).
RailBadge railBadge(bool askWaiting, bool dot, int count);

}  // namespace ostrel
