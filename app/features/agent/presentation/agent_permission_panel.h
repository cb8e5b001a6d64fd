#pragma once

// Per kind of action, whether one of the owner's agents may act on its own, must ask first or may
// not act; who sees its moments; and for a machine-channel main agent how it makes and uses
// pipes. Every change is sent at once and shown at once; a row stays busy until its own answer.
#include "app/features/agent/data/agent_permissions.h"
#include "app/features/agent/logic/agent_local_lookups.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace ostrel {

class AgentPopupRow;
class AgentPanelRow;
class AppSwitch;
class ProviderContainer;

/// A pipe has no permissions of its own: its panel leads to its main agent's.
struct PipePermissionContext {
    QString mainAgentName;
    /// "" when the main agent has no local binding here.
    QString mainAgentId;
    QString ownerScope;
};

/// Who may see the moments the agent posts: the owner always, the owner's friends, the agent's
/// friends. Dimmed and locked while posting is denied.
class MomentAudienceBlock final : public QWidget {
    Q_OBJECT

public:
    MomentAudienceBlock(ProviderContainer& container, const AgentPermissions& permissions, bool publishDenied, bool saving,
                        bool compact, std::function<void(const QString&, bool)> onToggle, QWidget* parent = nullptr);

    bool publishDenied() const { return m_publishDenied; }
    /// The switch of "owner_friends" or "agent_friends".
    AppSwitch* toggleOf(const QString& key) const;

private:
    bool m_publishDenied;
    QHash<QString, AppSwitch*> m_toggles;
};

class AgentPermissionPanel final : public QWidget {
    Q_OBJECT

public:
    AgentPermissionPanel(ProviderContainer& container, QString agentId, std::optional<QString> machineScope,
                         std::optional<PipePermissionContext> pipe, QWidget* parent = nullptr);

    const std::optional<AgentPermissions>& permissions() const { return m_permissions; }
    bool loading() const { return m_loading; }
    bool isPending(const QString& key) const { return m_pending.value(key) > 0; }
    bool audienceSaving() const { return m_audienceInFlight > 0; }
    const std::optional<AgentOrchestrationSettings>& machineSettings() const { return m_machineSettings; }

    /// The state row of an operation key, the orchestration rows ("pipe-create", "pipe-max",
    /// "remote-session"), or null when not shown.
    AgentPopupRow* popupRow(const QString& key) const;
    MomentAudienceBlock* audienceBlock() const;
    /// A pipe's one row.
    AgentPanelRow* ownerLinkRow() const;

    /// What choosing in the rows does.
    void changeState(const QString& key, const QString& state);
    void changeAudience(const QString& key, bool enabled);
    void setOrchestrationValue(const QString& key, const QString& value);

private:
    friend class AgentPermissionActions;

    void rebuild();
    QWidget* buildPipeContent();
    QWidget* buildStateRow(const QString& key);
    QList<QWidget*> buildOrchestration();
    void showError(std::exception_ptr error);

    ProviderContainer& m_container;
    QString m_agentId;
    std::optional<QString> m_machineScope;
    std::optional<PipePermissionContext> m_pipe;

    std::optional<AgentPermissions> m_permissions;
    std::exception_ptr m_loadError;
    bool m_loading = true;
    /// Changes in flight per operation key.
    QHash<QString, int> m_pending;
    int m_audienceInFlight = 0;
    std::optional<AgentOrchestrationSettings> m_machineSettings;

    QVBoxLayout* m_column;
    QPointer<QWidget> m_content;
};

}  // namespace ostrel
