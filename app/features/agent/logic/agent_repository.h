#pragma once

#include "app/core/models/json_value.h"

#include <QList>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// An agent's record; callers here read only its own account id.
struct AgentInfo {
    QString userId;
    JsonValue raw;
    friend bool operator==(const AgentInfo&, const AgentInfo&) = default;
};

/// A Glimlet app record of an agent.
struct GlimletApp {
    JsonValue raw;
    friend bool operator==(const GlimletApp&, const GlimletApp&) = default;
};

/// An agent's plug-in update notice.
struct AgentPluginUpdate {
    JsonValue raw;
    friend bool operator==(const AgentPluginUpdate&, const AgentPluginUpdate&) = default;
};

/// Agent reads on the service; failures are the REST client's exceptions.
class AgentRepository {
public:
    virtual ~AgentRepository() = default;
    virtual QCoro::Task<AgentInfo> getAgent(const QString& agentId) = 0;
    virtual QCoro::Task<QList<GlimletApp>> getAgentGlimlet(const QString& agentId) = 0;
    virtual QCoro::Task<std::optional<AgentPluginUpdate>> getPluginUpdate(const QString& agentId) = 0;
};

}  // namespace ostrel
