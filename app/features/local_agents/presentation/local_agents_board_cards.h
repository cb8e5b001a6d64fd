#pragma once

// The cards of the local agents board: a capability with its health and the agents that use it,
// and a local agent with its live footer.
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <functional>
#include <optional>

class QLabel;

namespace ostrel {

class ActivityPulse;
class ElidedLabel;

/// The status text of a capability: "Checking" while probed, "—" without a probe, else the state
/// word with the version after it when ready and the one-line cause when failed.
QString localAgentServiceStatusText(const std::optional<HostProbe>& probe, bool probing);

struct LocalAgentServiceCardData {
    std::shared_ptr<LocalAgentHost> host;
    QString serviceId;
    QString name;
    std::optional<HostProbe> probe;
    bool probing = false;
    /// The agents that use the capability, in list order.
    QList<LocalAgentBinding> agents;
};

/// A capability on the board; a click opens its settings.
class LocalAgentServiceCard final : public QWidget {
    Q_OBJECT

public:
    LocalAgentServiceCard(ProviderContainer& container, LocalAgentServiceCardData data, std::function<void()> onOpen,
                          QWidget* parent = nullptr);

    QString statusText() const;
    const LocalAgentServiceCardData& data() const { return m_data; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    LocalAgentServiceCardData m_data;
    std::function<void()> m_onOpen;
    ElidedLabel* m_status = nullptr;
    QWidget* m_stack = nullptr;
    QWidget* m_gear = nullptr;
    bool m_hovered = false;
};

/// The status row under a local agent: "Online" or "Disconnected", its last and next turn; while
/// it runs a command, the command and its elapsed time with a pulsing dot. It refreshes every
/// second while a command runs, else every 30 seconds, and at once when an agent's link comes up or
/// goes.
class LocalAgentFooterRow final : public ConsumerWidget {
    Q_OBJECT

public:
    LocalAgentFooterRow(ProviderContainer& container, QString agentId, QWidget* parent = nullptr);

    QString text() const;
    bool running() const { return m_running; }

protected:
    void render() override;

private:
    void schedule(bool running);

    QString m_agentId;
    QWidget* m_dot = nullptr;
    ActivityPulse* m_pulse = nullptr;
    ElidedLabel* m_label = nullptr;
    bool m_running = false;
    std::optional<bool> m_tickRunning;
    ScopedTimer m_tick;
};

struct LocalAgentCardActions {
    std::function<void()> openChat;
    std::function<void()> openManagement;
    std::function<void()> reveal;
    std::function<void()> remove;
};

/// A local agent on the board: a click opens its chat, a secondary click its menu.
class LocalAgentBoardCard final : public ConsumerWidget {
    Q_OBJECT

public:
    LocalAgentBoardCard(ProviderContainer& container, LocalAgentBinding binding, QString kindLabel,
                        LocalAgentCardActions actions, QWidget* parent = nullptr);

    const LocalAgentBinding& binding() const { return m_binding; }
    QString displayName() const;
    QString kindLabel() const { return m_kindLabel; }
    LocalAgentFooterRow* footer() const { return m_footer; }
    void openMenu();

protected:
    void render() override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    LocalAgentBinding m_binding;
    QString m_kindLabel;
    LocalAgentCardActions m_actions;
    QString m_name;
    QWidget* m_header = nullptr;
    LocalAgentFooterRow* m_footer = nullptr;
    bool m_hovered = false;
};

}  // namespace ostrel
