#pragma once

#include <QString>

namespace ostrel {

/// An agent's own settings in one group, as the service keeps them for the agent account.
struct GroupSettings {
    bool muted = false;
    QString replyMode = QStringLiteral("all");
    int batchDelaySeconds = 10;
    friend bool operator==(const GroupSettings&, const GroupSettings&) = default;
};

}  // namespace ostrel
