#pragma once

// The user's own agents in one group, a card each: mute and activity, sent to the service at
// once, shown before it answers and rolled back when it refuses. One change per agent at a time.
#include "app/features/chat/data/agent_group_settings.h"
#include "app/features/chat/presentation/groups/agent_activity_level.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace ostrel {

class AgentActivitySlider;
class AppSwitch;
class AsyncValueViewBase;

/// The stop the settings stand on: "@ only" in "mention" mode, else the reply-all stop of the pause.
AgentActivityStop currentAgentActivityStop(const AgentGroupSettings& settings);

class AgentGovernanceCard final : public QWidget {
    Q_OBJECT

public:
    struct Callbacks {
        std::function<void(bool)> onMutedChanged;
        std::function<void(const AgentActivityStop&)> onActivityChanged;
        std::function<void()> onCustom;
    };

    AgentGovernanceCard(ProviderContainer& container, const OwnerAgentSettings& agent, Callbacks callbacks,
                        QWidget* parent = nullptr);

    void setState(const AgentGroupSettings& settings, bool busy);
    AppSwitch* muteSwitch() const { return m_switch; }
    AgentActivitySlider* slider() const { return m_slider; }

private:
    Callbacks m_callbacks;
    QWidget* m_switchBox;
    AppSwitch* m_switch = nullptr;
    AgentActivitySlider* m_slider;
    std::optional<std::pair<AgentGroupSettings, bool>> m_shown;
};

class AgentGovernancePage final : public ConsumerWidget {
    Q_OBJECT

public:
    AgentGovernancePage(ProviderContainer& container, QString chatId, QWidget* parent = nullptr);

    const QString& chatId() const { return m_chatId; }
    /// What the card of `agentId` shows; the entry's own settings until the page seeded it.
    std::optional<AgentGroupSettings> shownSettings(const QString& agentId) const;
    bool busy(const QString& agentId) const { return m_busy.contains(agentId); }
    AgentGovernanceCard* cardFor(const QString& agentId) const { return m_cards.value(agentId); }
    /// The body: the list, the empty text, or a loading or error state.
    AsyncValueViewBase* view() const { return m_view; }

    void patchActivity(const OwnerAgentSettings& agent, const AgentActivityStop& stop);
    void patchMuted(const OwnerAgentSettings& agent, bool muted);
    void openCustomActivity(const OwnerAgentSettings& agent);

protected:
    void render() override;
    /// The page knows whether it sits in a sheet only once it is shown there.
    void showEvent(QShowEvent* event) override;

private:
    friend QCoro::Task<void> runAgentSettingsPatch(QPointer<AgentGovernancePage> page, QString agentId,
                                                   AgentGroupSettings::Changes changes, AgentGroupSettings previous);
    void startPatch(const QString& agentId, const AgentGroupSettings& previous, const AgentGroupSettings& shown,
                    AgentGroupSettings::Changes changes);
    void finishPatch(const QString& agentId, std::optional<AgentGroupSettings> stored,
                     const AgentGroupSettings& previous);
    QWidget* buildList(const QList<OwnerAgentSettings>& agents);
    void syncCard(const QString& agentId);

    QString m_chatId;
    QVBoxLayout* m_column;
    AsyncValueViewBase* m_view = nullptr;
    QHash<QString, AgentGroupSettings> m_local;
    QSet<QString> m_busy;
    bool m_chromePlaced = false;
    QHash<QString, QPointer<AgentGovernanceCard>> m_cards;
};

}  // namespace ostrel
