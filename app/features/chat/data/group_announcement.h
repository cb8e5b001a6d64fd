#pragma once

#include "app/framework/json/json_fwd.h"

#include <QString>
#include <optional>

namespace ostrel {

/// One announcement of a group.
struct GroupAnnouncement {
    QString id;
    QString content;
    QString authorId;
    /// Milliseconds since the Unix epoch; absent when "created_at" is missing or unreadable.
    std::optional<qint64> createdAt;

    static GroupAnnouncement fromJson(const Json& json);
    friend bool operator==(const GroupAnnouncement&, const GroupAnnouncement&) = default;
};

}  // namespace ostrel
