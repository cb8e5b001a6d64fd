#pragma once

// One of the owner's agents: its name, avatar, bio and IM ID, its permissions, its community
// guidelines, the plugin version it reports and its update, the settings form of a platform-run
// agent, and the deletion of its account. Which of these show depends on what the agent is on this
// computer (a service agent, a local agent, or a pipe of the machine channel), read again at
// every render.
#include "app/core/models/user.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/features/agent/logic/agent_local_lookups.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QLineEdit;
class QVBoxLayout;

namespace ostrel {

class AgentManageLocalPart;
class AgentManageOpener;
class AppButton;
class ManageConfigRenderer;
class PanelEditableRow;

class AgentManagePage final : public ConsumerWidget {
    Q_OBJECT

public:
    static constexpr int kNicknameMaxLength = 64;

    /// `entry`: the agent as the caller's list holds it.
    AgentManagePage(ProviderContainer& container, QString agentId, AgentInfo entry, QWidget* parent = nullptr);
    ~AgentManagePage() override;

    const QString& agentId() const { return m_agentId; }
    const AgentInfo& entry() const { return m_entry; }
    const std::optional<AgentInfo>& detail() const { return m_detail; }
    const QString& configText() const { return m_configText; }
    const QString& behavior() const { return m_behavior; }
    bool deleting() const { return m_deleting; }
    bool saving() const { return m_saving; }
    bool avatarBusy() const { return m_avatarBusy; }
    /// As the header and the avatar show them now.
    QString displayName() const;
    QString displayAvatarUrl() const;
    QString displayBio() const;
    /// The user account the agent is; empty when neither the detail nor the entry names it.
    QString agentUserId() const;

    QLineEdit* nicknameField() const;
    /// Only while the field holds a new name.
    AppButton* saveButton() const { return m_saveButton; }
    /// A shown part by name: "agent-avatar", "agent-qr", "agent-bio", "agent-im-id",
    /// "agent-permissions", "agent-capability", "agent-behavior", "agent-versions",
    /// "agent-plugin-version", "agent-plugin-reported", "agent-version", "agent-plugin-update",
    /// "agent-plugin-update-now", "agent-config", "agent-delete"; null when not shown.
    QWidget* part(const QString& key) const;

    /// What the page's controls do.
    void saveNickname();
    void changeAvatar();
    void editBio();
    void editBehavior();
    void openPermissions();
    void openQrCard();
    void copyImId();
    void updatePluginNow();
    void deleteAccount();

    /// For the local-agent parts: the page as the context of what they open, and its deleting
    /// state while they delete a local agent.
    PageContext pageContext();
    void setDeleting(bool deleting);

protected:
    void render() override;

private:
    friend class AgentManageActions;

    struct Shown {
        QString name;
        QString avatarUrl;
        QString bio;
        QString userId;
        AgentLocalLookups local;
        std::optional<AgentPluginUpdate> pluginUpdate;
    };

    void rebuild(const Shown& shown);
    void refreshFooter();
    void fieldEdited();
    QWidget* buildAvatarBlock(const Shown& shown);
    QList<QWidget*> buildIdentity(const Shown& shown);
    QList<QWidget*> buildReach(const Shown& shown);
    QList<QWidget*> buildBehavior(const Shown& shown);
    QList<QWidget*> buildVersions();
    QList<QWidget*> buildPluginUpdate(const Shown& shown);
    QList<QWidget*> buildDeletion(const Shown& shown);
    void setFlag(bool AgentManagePage::*flag, bool value);

    QString m_agentId;
    AgentInfo m_entry;
    QString m_configText = QStringLiteral("{}");
    QString m_behavior;
    std::optional<AgentInfo> m_detail;
    std::optional<QString> m_nameOverride;
    std::optional<QString> m_avatarOverride;
    std::optional<QString> m_bioOverride;
    bool m_avatarBusy = false;
    bool m_deleting = false;
    bool m_saving = false;
    QString m_lastSyncedName;
    std::optional<UserProfile> m_lastProfile;
    std::optional<UserProfile> m_watchedProfile;
    Shown m_shown;

    QVBoxLayout* m_layout;
    QPointer<QWidget> m_body;
    QString m_shownKey;
    PanelEditableRow* m_nicknameRow = nullptr;
    ManageConfigRenderer* m_config = nullptr;
    QWidget* m_footer = nullptr;
    AppButton* m_saveButton = nullptr;
    std::unique_ptr<AgentManageLocalPart> m_localPart;
};

/// Pushes the page for `agent` as a sub-page titled "Agent management"; true when the agent was
/// deleted there.
QCoro::Task<bool> openAgentManage(ProviderContainer& container, PageContext page, AgentInfo agent, QString agentId);

/// The opener app/main installs, so profiles and the conversation launcher reach the page.
std::shared_ptr<AgentManageOpener> makeAgentManageOpener(ProviderContainer& container);

}  // namespace ostrel
