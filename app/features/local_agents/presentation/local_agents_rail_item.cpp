/*
 * Shows the local agents entry of the side rail and keeps its mark in step with three inputs: the
 * theme, the selection and whether an agent runs a command. Running state arrives through a
 * provider subscription and drives the pulse and tooltip in `setRunning`; theme and selection go
 * through `sync`, which recolours the mark.
 */
#include "app/features/local_agents/presentation/local_agents_rail_item.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/status_marks.h"
#include "app/features/local_agents/logic/agent_activity_provider.h"
#include "app/features/local_agents/presentation/local_agents_marks.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QPainter>

namespace ostrel {

QString localAgentsRailTooltip(const QString& label, const QString& hint, bool running) {
    QString tip = label;
    if (running) tip += QStringLiteral(" · ") + activeAppLocalizations().localAgentActivityRunning();
    if (!hint.isEmpty()) tip += QStringLiteral("  ") + hint;
    return tip;
}

LocalAgentsRailItem::LocalAgentsRailItem(ProviderContainer& container, const QString& label, const QString& hint,
                                         bool selected, std::function<void()> onTap, QWidget* parent)
    : RailItem(label, hint, std::move(onTap), parent), m_label(label), m_hint(hint) {
    setObjectName(QStringLiteral("localAgentsRailItem"));
    m_mark = new LocalAgentsMark(false, kIcon, ThemeContext::instance().palette().textSecondary);
    m_pulse = new ActivityPulse(m_mark, false, 0.55, this);
    m_pulse->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_pulse->setFixedSize(kIcon, kIcon);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, &LocalAgentsRailItem::sync);
    setSelected(selected);
    // With a disposed container there is no subscription: `running()` stays false and the pulse
    // keeps its inactive start.
    if (!container.isDisposed()) {
        ProviderContainer* owner = &container;
        // The listener ignores its argument and reads the provider again; the direct read below
        // sets the pulse and tooltip for the value at creation.
        m_subscription = std::make_unique<ProviderSubscription>(container.listen(
            agentHasRunningCommandProvider, [this, owner](const auto&) { setRunning(*owner->read(agentHasRunningCommandProvider)); }));
        setRunning(*container.read(agentHasRunningCommandProvider));
    }
    sync();
}

// Defined here because the header only forward-declares `ProviderSubscription`, and its
// `unique_ptr` needs the full type to delete it.
LocalAgentsRailItem::~LocalAgentsRailItem() = default;

void LocalAgentsRailItem::setRunning(bool running) {
    m_running = running;
    m_pulse->setActive(running);
    setToolTip(localAgentsRailTooltip(m_label, m_hint, running));
}

void LocalAgentsRailItem::sync() {
    const AppPalette palette = ThemeContext::instance().palette();
    m_mark->setFilled(isSelected());
    m_mark->setColour(isSelected() ? palette.accent : palette.textSecondary);
}

void LocalAgentsRailItem::resizeEvent(QResizeEvent* event) {
    RailItem::resizeEvent(event);
    const QRect box = boxRect();
    // `QRect::center()` rounds down for even sizes, hence the + 1: a 40-wide box at 0 has centre
    // 19, so a 24-wide icon lands at 19 - 12 + 1 = 8, leaving 8 on both sides.
    m_pulse->move(box.center().x() - kIcon / 2 + 1, box.center().y() - kIcon / 2 + 1);
}

// `sync` runs only on a mismatch and ends it, so ordinary repaints do not schedule further updates
// of the mark.
void LocalAgentsRailItem::paintIcon(QPainter& painter, const QRectF&) {
    // Selection changes arrive through repaints; the mark follows them here.
    if (m_mark->filled() != isSelected()) sync();
    if (!isSelected()) return;
    painter.setPen(Qt::NoPen);
    painter.setBrush(ThemeContext::instance().palette().hoverFill);
    painter.drawRoundedRect(QRectF(boxRect()), 8, 8);
}

}  // namespace ostrel
