#pragma once

// The local agents tab: what this computer can run (its capabilities) and the agents that live
// here, ordered by dragging, with the master switch of local agents and the activity log.
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AppSwitch;
class ReorderableCardGrid;
class LocalAgentHost;

/// The education panel: what local agents are and the three ways to make one.
class LocalAgentsEducation final : public QWidget {
    Q_OBJECT

public:
    explicit LocalAgentsEducation(QWidget* parent = nullptr);
};

/// The capabilities an agent can be created on: the ready ones, without a channel capability that
/// already serves an agent unless a live session declares a command to run.
QList<std::shared_ptr<LocalAgentHost>> localAgentsReadyHosts(ProviderContainer& container);

class LocalAgentsDesktopPage final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit LocalAgentsDesktopPage(ProviderContainer& container, QWidget* parent = nullptr);

    /// The board keys in the order shown.
    const QStringList& shownKeys() const { return m_shownKeys; }
    ReorderableCardGrid* grid() const { return m_grid; }
    AppSwitch* masterSwitch() const { return m_masterSwitch; }

    /// What the board's controls do.
    void openServiceSettings(const QString& serviceId);
    void openAgentManagement(const QString& agentId);
    void openAgentChat(const LocalAgentBinding& binding);
    void openActivityLog();
    void deleteLocalAgent(const QString& agentId);
    void setMasterSwitch(bool on);
    void startCreate();
    void addCapability();
    /// A card dropped on another: the two exchange places, saved at once.
    void swapCards(int from, int to);

protected:
    void render() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildBoard(QWidget* parent);
    QWidget* buildFooter(bool enabled);

    static QCoro::Task<void> runDelete(QPointer<LocalAgentsDesktopPage> page, ProviderContainer* container,
                                       QString agentId);
    static QCoro::Task<void> runDeleteMachine(QPointer<LocalAgentsDesktopPage> page, ProviderContainer* container,
                                              QString label, QString agentId, QString name);
    static QCoro::Task<void> runDeletePipe(QPointer<LocalAgentsDesktopPage> page, ProviderContainer* container,
                                           QString pipeId, QString name);
    static QCoro::Task<void> runMasterSwitch(QPointer<LocalAgentsDesktopPage> page, ProviderContainer* container,
                                             bool on);
    static QCoro::Task<void> runServiceSettings(QPointer<LocalAgentsDesktopPage> page, ProviderContainer* container,
                                                QString serviceId);
    static QCoro::Task<void> runCreate(QPointer<LocalAgentsDesktopPage> page, ProviderContainer* container,
                                       std::optional<QString> preselected);
    static QCoro::Task<void> runAddCapability(QPointer<LocalAgentsDesktopPage> page, ProviderContainer* container);
    static QCoro::Task<void> runAgentManagement(QPointer<LocalAgentsDesktopPage> page, ProviderContainer* container,
                                                QString agentId);
    /// Asks, then deletes the account and tears its local side down, once at a time.
    static QCoro::Task<void> runConfirmedDelete(QPointer<LocalAgentsDesktopPage> page, ProviderContainer* container,
                                                QString name, QString body, QString accountId,
                                                std::function<QCoro::Task<void>()> stop,
                                                std::function<QCoro::Task<void>()> remove,
                                                std::function<QCoro::Task<void>()> stopFirst = {},
                                                std::function<void()> restartAfterRefusal = {});

    QPointer<QWidget> m_content;
    QPointer<ReorderableCardGrid> m_grid;
    QPointer<AppSwitch> m_masterSwitch;
    QStringList m_shownKeys;
    int m_width = 0;
    bool m_deleting = false;
};

}  // namespace ostrel
