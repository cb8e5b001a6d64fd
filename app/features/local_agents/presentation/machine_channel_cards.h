#pragma once

// The board's views of the machine channel: the card of a linked terminal tool (a machine agent)
// with its sessions footer, the card of a pipe, and the words of the channel's state.
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"
#include "app/features/local_agents/logic/machine_channel/machine_pipe.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QString>
#include <functional>

class QLabel;

namespace ostrel {

class MachineChannelStateChip {
public:
    /// "Waiting to connect", "Disconnected" or "Online".
    static QString label(MachineChannelState state);
    /// "SKILL.md · " + the label.
    static QString chipLabel(MachineChannelState state);
};

struct MachineAgentCardActions {
    std::function<void()> openChat;
    std::function<void()> remove;
};

struct MachinePipeCardActions {
    std::function<void()> openChat;
    std::function<void()> manage;
    std::function<void()> remove;
};

/// The state word, then the owner's away mark or the number of live sessions of the card's
/// label, read at creation and every 30 seconds while the row exists.
class MachineSessionsFooterRow final : public ConsumerWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds pollInterval{30};

    MachineSessionsFooterRow(ProviderContainer& container, MachineAgentView view, QWidget* parent = nullptr);
    QString text() const;

protected:
    void render() override;

private:
    void readCount();

    MachineAgentView m_view;
    int m_count = 0;
    QLabel* m_label = nullptr;
    ScopedTimer m_poll;
};

class MachineChannelAgentCard final : public ConsumerWidget {
    Q_OBJECT

public:
    MachineChannelAgentCard(ProviderContainer& container, MachineAgentView view, int width,
                            MachineAgentCardActions actions, QWidget* parent = nullptr);

    const MachineAgentView& view() const { return m_view; }
    QString displayName() const;
    QString subtitle() const;
    /// The context menu's entries as they would open now ("I'm back" only while away).
    QStringList menuLabels() const;
    void openMenu(QPointF globalPosition);
    void openSettings();
    MachineSessionsFooterRow* footer() const { return m_footer; }

protected:
    void render() override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct MenuEntry {
        QString label;
        std::function<void()> action;
        bool destructive = false;
    };
    QList<MenuEntry> menuEntries() const;

    MachineAgentView m_view;
    MachineAgentCardActions m_actions;
    QLabel* m_name = nullptr;
    QLabel* m_subtitle = nullptr;
    MachineSessionsFooterRow* m_footer = nullptr;
};

class MachinePipeCard final : public ConsumerWidget {
    Q_OBJECT

public:
    MachinePipeCard(ProviderContainer& container, MachinePipeView view, int width, MachinePipeCardActions actions,
                    QWidget* parent = nullptr);

    const MachinePipeView& view() const { return m_view; }
    QString displayName() const;
    /// "Connected: <project>" or "Idle", " · ", and the state word.
    QString statusLine() const;
    QString ownerChip() const;
    QStringList menuLabels() const;
    void openMenu(QPointF globalPosition);

protected:
    void render() override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    MachinePipeView m_view;
    MachinePipeCardActions m_actions;
    QString m_ownerName;
    QLabel* m_name = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_owner = nullptr;
};

}  // namespace ostrel
