#pragma once

// The local agents tab's entry in the desktop side rail: the monitor mark, which pulses while any
// local agent runs a command, when the tooltip also says "Running".
#include "app/core/shell/rail_item.h"

#include <memory>

namespace ostrel {

class ActivityPulse;
class LocalAgentsMark;
class ProviderContainer;
class ProviderSubscription;

/// The tooltip: the label, " · Running" while a command runs, then two spaces and the hint.
QString localAgentsRailTooltip(const QString& label, const QString& hint, bool running);

class LocalAgentsRailItem final : public RailItem {
    Q_OBJECT

public:
    LocalAgentsRailItem(ProviderContainer& container, const QString& label, const QString& hint, bool selected,
                        std::function<void()> onTap, QWidget* parent = nullptr);
    ~LocalAgentsRailItem() override;

    bool running() const { return m_running; }
    ActivityPulse* pulse() const { return m_pulse; }
    LocalAgentsMark* mark() const { return m_mark; }

protected:
    /// The selected tint behind the mark; the mark itself is a child widget so it can pulse.
    void paintIcon(QPainter& painter, const QRectF& iconRect) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setRunning(bool running);
    void sync();

    QString m_label;
    QString m_hint;
    bool m_running = false;
    LocalAgentsMark* m_mark;
    ActivityPulse* m_pulse;
    std::unique_ptr<ProviderSubscription> m_subscription;
};

}  // namespace ostrel
