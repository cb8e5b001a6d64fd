#pragma once

#include "app/core/models/json_value.h"
#include "app/framework/json/json_fwd.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// One agent account of the signed-in user.
struct AgentInfo {
    QString userId;
    JsonValue raw;
    /// "id", else "agent_id", in text form.
    QString id;
    QString nickname;
    QString avatarUrl;
    QString bio;
    QString platform;
    std::optional<QString> status;
    QString source = QStringLiteral("self");
    /// The agent's standing instructions.
    QString behavior;
    QString externalAgentId;
    std::optional<QString> pluginVersion;
    std::optional<QString> pluginRuntimeName;
    std::optional<QString> pluginRuntimeVersion;
    std::optional<QDateTime> pluginLastReportAt;
    std::optional<QString> agentVersion;

    /// Throws FormatException when a text field holds another JSON type.
    static AgentInfo fromJson(const Json& json);
    /// Run from a platform-hosted agent image.
    bool isPlatformManaged() const { return source == QLatin1String("platform"); }
    /// "1.4.0 (runtime 2.1)", the plug-in version alone without runtime details, none without a
    /// plug-in version.
    std::optional<QString> pluginVersionDisplay() const;
    friend bool operator==(const AgentInfo&, const AgentInfo&) = default;
};

/// A Glimlet app record of an agent.
struct GlimletApp {
    JsonValue raw;
    /// "name" as a display name; a value that is no text reads as empty, as do the others.
    QString name() const;
    QString iconUrl() const;
    QString url() const;
    friend bool operator==(const GlimletApp&, const GlimletApp&) = default;
};

/// An agent's plug-in update notice.
struct AgentPluginUpdate {
    JsonValue raw;
    friend bool operator==(const AgentPluginUpdate&, const AgentPluginUpdate&) = default;
};

/// The owner's agent calls on the service; failures are the REST client's exceptions.
class AgentRepository {
public:
    virtual ~AgentRepository() = default;
    /// An agent without a record on the service reads as an AgentInfo with an empty id.
    virtual QCoro::Task<AgentInfo> getAgent(const QString& agentId) = 0;
    virtual QCoro::Task<QList<GlimletApp>> getAgentGlimlet(const QString& agentId) = 0;
    virtual QCoro::Task<std::optional<AgentPluginUpdate>> getPluginUpdate(const QString& agentId) = 0;
    /// The answer's "data" object, whose "code" is a new one-time connect code.
    virtual QCoro::Task<JsonValue> createConnectCode(bool force = false) = 0;
    virtual QCoro::Task<QList<AgentInfo>> fetchAgents() = 0;
    /// Changes the agent's behavior text alone.
    virtual QCoro::Task<void> updateAgentBehavior(const QString& agentId, const QString& behavior) = 0;
    /// Answers an agent's permission request; `decision` ("allow_once", "allow_always",
    /// "deny_once") is passed through as it is.
    virtual QCoro::Task<void> decidePermissionRequest(const QString& agentId, const QString& requestId,
                                                      const QString& decision) = 0;
};

}  // namespace ostrel
