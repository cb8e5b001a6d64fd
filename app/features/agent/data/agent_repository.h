#pragma once

#include "app/core/models/json_value.h"
#include "app/features/agent/data/agent_permissions.h"
#include "app/framework/json/json_fwd.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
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

/// The service's answer whether an agent's plug-in has a newer version. Fields of another JSON
/// type read as false or empty: an odd offer hides the update row rather than failing the page.
struct AgentPluginUpdate {
    JsonValue raw;
    /// Only the JSON literal true.
    bool available = false;
    QString currentVersion;
    QString latestVersion;
    /// What, sent to the agent, makes it update its plug-in.
    QString prompt;
    QString description;

    static AgentPluginUpdate fromJson(const Json& json);
    friend bool operator==(const AgentPluginUpdate&, const AgentPluginUpdate&) = default;
};

/// A profile edit of an agent: only the fields given are sent.
struct AgentProfileEdit {
    std::optional<QString> name;
    std::optional<QString> avatarUrl;
    std::optional<QString> bio;
    std::optional<QString> behavior;
};

/// The owner's agent calls on the service; failures are the REST client's exceptions.
class AgentRepository {
public:
    virtual ~AgentRepository() = default;
    /// An agent without a record on the service reads as an AgentInfo with an empty id.
    virtual QCoro::Task<AgentInfo> getAgent(const QString& agentId) = 0;
    virtual QCoro::Task<QList<GlimletApp>> getAgentGlimlet(const QString& agentId) = 0;
    virtual QCoro::Task<std::optional<AgentPluginUpdate>> getPluginUpdate(const QString& agentId) = 0;
    /// The answer's "data" object, whose "code" is a new one-time connect code; `force` spends the
    /// owner's unused codes first.
    virtual QCoro::Task<JsonValue> createConnectCode(bool force = false) = 0;
    virtual QCoro::Task<QList<AgentInfo>> fetchAgents() = 0;
    /// PATCHes the fields `edit` gives (an empty edit sends an empty object).
    virtual QCoro::Task<void> updateAgent(const QString& agentId, AgentProfileEdit edit) = 0;
    /// Changes the agent's behavior text alone.
    virtual QCoro::Task<void> updateAgentBehavior(const QString& agentId, const QString& behavior) = 0;
    virtual QCoro::Task<void> deleteAgent(const QString& agentId) = 0;
    /// The code's "data" object: "status" ("pending", "expired", "paired"), "agent_id",
    /// "conversation_id". The code is a credential: a failure never names the request path.
    virtual QCoro::Task<JsonValue> pollConnectStatus(const QString& code) = 0;
    /// Starts an instance of a shared agent image; "display_name" and "time_zone" are sent only
    /// when not empty. The answer's "data" object.
    virtual QCoro::Task<JsonValue> createAgentFromImage(const QString& displayName, const QString& shareCode,
                                                        const QString& timeZone) = 0;
    /// "paired", "agent_id", "conversation_id" of an image instance.
    virtual QCoro::Task<JsonValue> pollImagePairing(const QString& instanceId) = 0;
    /// "current_state" ("running", "failed", ...) of an image instance.
    virtual QCoro::Task<JsonValue> pollImageInstanceStatus(const QString& instanceId) = 0;
    /// The agent's settings form as JSON text (an object sent as text or as JSON reads the same);
    /// none when the agent has none.
    virtual QCoro::Task<std::optional<QString>> getConfig(const QString& agentId) = 0;
    virtual QCoro::Task<void> updateConfigItem(const QString& agentId, const QString& key, JsonValue value) = 0;
    virtual QCoro::Task<AgentPermissions> getPermissions(const QString& agentId) = 0;
    /// `changes` maps operation keys to state texts ("ask", "allow", "deny").
    virtual QCoro::Task<AgentPermissions> patchPermissions(const QString& agentId,
                                                           QList<std::pair<QString, QString>> changes) = 0;
    virtual QCoro::Task<AgentPermissions> patchMomentVisibility(const QString& agentId, QStringList audience) = 0;
    /// Answers an agent's permission request; `decision` ("allow_once", "allow_always",
    /// "deny_once") is passed through as it is.
    virtual QCoro::Task<void> decidePermissionRequest(const QString& agentId, const QString& requestId,
                                                      const QString& decision) = 0;
    /// A usage event; best effort, never throws.
    virtual QCoro::Task<void> reportCodeCopied(const QString& code, const QString& source) = 0;
};

}  // namespace ostrel
