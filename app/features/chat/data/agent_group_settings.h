#pragma once

// How one of the owner's agents behaves inside one group, as the service records it.
#include "app/framework/json/json_fwd.h"

#include <QString>
#include <optional>

namespace ostrel {

struct AgentGroupSettings {
    bool muted = false;
    /// "all", or "mention": answer only when mentioned.
    QString replyMode = QStringLiteral("all");
    qint64 batchDelaySeconds = 10;
    /// The service's revision counter of the record; the client never sends it.
    qint64 version = 0;

    struct Changes {
        std::optional<bool> muted;
        std::optional<QString> replyMode;
        std::optional<qint64> batchDelaySeconds;
    };
    /// Keeps `version`.
    AgentGroupSettings copyWith(const Changes& changes) const;

    static AgentGroupSettings fromJson(const Json& json);
    friend bool operator==(const AgentGroupSettings&, const AgentGroupSettings&) = default;
};

/// One of the user's agents as listed for a group.
struct OwnerAgentSettings {
    QString agentId;
    QString nickname;
    QString avatar;
    AgentGroupSettings settings;

    static OwnerAgentSettings fromJson(const Json& json);
    friend bool operator==(const OwnerAgentSettings&, const OwnerAgentSettings&) = default;
};

}  // namespace ostrel
