/*
 * Builds two row widgets and a label whose font and colour follow the theme. Both rows are
 * snapshots: the constructor turns its arguments into child widgets, and nothing here changes the
 * shown text afterwards, so a new value means a new row. Input leaves through the callback passed
 * in, either from a tap on the surface of an AgentPanelRow or from a menu item that an
 * AgentPopupRow lists at its button. The container is read for the scheduler and the menu service.
 */
#include "app/features/agent/presentation/agent_panel_rows.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// Adding the child to a layout installed on the parent also reparents it, so the parent deletes
// it. The parent must not have a layout yet.
void fillRowWith(QWidget* parent, QWidget* child) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

}  // namespace

// The role is a pointer to a palette member, not a colour, so each run of the theme callback looks
// it up in the palette current at that moment.
QLabel* agentPanelLabel(const QString& text, bool small, QColor AppPalette::*role, QWidget* parent, bool wrap) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps names and other outside strings from being rendered as rich text when they
    // contain markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    followTheme(label, [label, small, role] {
        label->setFont(ThemeContext::instance().font(small ? AppTextStyles::bodySmall() : AppTextStyles::bodyMedium()));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, ThemeContext::instance().palette().*role);
        label->setPalette(palette);
    });
    return label;
}

AgentPanelRow::AgentPanelRow(ProviderContainer& container, AgentPanelRowOptions options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)) {
    setObjectName(QStringLiteral("agentPanelRow"));
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(agentPanelLabel(m_options.title, false, &AppPalette::textPrimary, content));
    if (!m_options.subtitle.isEmpty())
        text->addWidget(agentPanelLabel(m_options.subtitle, true, &AppPalette::textTertiary, content, true));
    row->addLayout(text, 1);
    // An empty value adds no widget, so the title column takes the whole width. Otherwise both
    // have stretch 1 and share the row, and a long value is elided.
    if (!m_options.value.isEmpty()) {
        auto* value = new ElidedLabel(m_options.value, content);
        value->setObjectName(QStringLiteral("agentPanelRowValue"));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        const bool muted = m_options.valueMuted;
        followTheme(value, [value, muted] {
            value->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
            value->setColor(muted ? ThemeContext::instance().palette().textTertiary
                                  : ThemeContext::instance().palette().textSecondary);
        });
        row->addWidget(value, 1);
    }
    if (m_options.chevron) {
        auto* chevron = new QLabel(content);
        followTheme(chevron, [chevron] {
            chevron->setPixmap(AppIcons::pixmap(icons::kChevronRight, 16, ThemeContext::instance().palette().textTertiary,
                                                chevron->devicePixelRatioF()));
        });
        row->addWidget(chevron);
    }
    // Screen readers get title and value as one phrase: title "Version" with value "2" reads
    // "Version, 2". The subtitle is not part of it.
    content->setAccessibleName(m_options.value.isEmpty() ? m_options.title
                                                         : m_options.title + QStringLiteral(", ") + m_options.value);
    Scheduler& scheduler = **container.read(schedulerProvider);
    // An empty function, not a lambda that does nothing, tells the surface that the row has no
    // tap. Otherwise a tap goes through activate(), the same path as a call from code.
    auto* surface = new InkSurface(scheduler, content, {.onTap = m_options.onTap ? std::function<void()>([this] { activate(); }) : std::function<void()>()},
                                   {.borderRadius = 8, .padding = QMargins(16, 10, 16, 10), .hover = InkHover::neutral});
    if (m_options.onTap) surface->setCursor(Qt::PointingHandCursor);
    fillRowWith(this, surface);
}

void AgentPanelRow::activate() {
    if (m_options.onTap) m_options.onTap();
}

AgentPopupRow::AgentPopupRow(ProviderContainer& container, const QString& label, QList<PanelPopupOption> options,
                             QVariant current, std::function<void(const QVariant&)> onChanged, bool muted, bool busy,
                             int buttonWidth, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_options(std::move(options)),
      m_current(std::move(current)),
      m_onChanged(std::move(onChanged)),
      m_muted(muted),
      m_busy(busy) {
    setObjectName(QStringLiteral("agentPopupRow"));
    auto* control = new QWidget;
    auto* line = new QHBoxLayout(control);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    // The spinner sits left of the button. The busy flag also stops the click handler below, but a
    // direct call of openMenu() does not check it.
    if (m_busy) {
        auto* spinner = new CircularProgressIndicator(14, 2, control);
        spinner->setObjectName(QStringLiteral("agentPopupRowBusy"));
        followTheme(spinner, [spinner] { spinner->setColor(ThemeContext::instance().palette().textTertiary); });
        line->addWidget(spinner, 0, Qt::AlignVCenter);
    }
    m_button = new PanelPopupButton(shownText(), !m_muted, false, buttonWidth, [this] {
        if (!m_busy) openMenu();
    });
    line->addWidget(m_button);
    setAccessibleName(label + QStringLiteral(", ") + shownText());
    fillRowWith(this, new PanelPopupShell(label, control, true));
}

QString AgentPopupRow::shownText() const { return panelPopupCurrentLabel(m_options, m_current); }

void AgentPopupRow::openMenu() {
    const std::shared_ptr<ContextMenuService> menus = *m_container.read(contextMenuServiceProvider);
    if (!menus) return;
    QList<ContextMenuItem> items;
    // The items hold copies of the callback and the value, not the row, so a pick still works if
    // the owner has replaced the row while the menu was open.
    const QPointer<AgentPopupRow> self(this);
    for (const PanelPopupOption& option : std::as_const(m_options)) {
        ContextMenuItem item;
        item.label = option.label;
        item.isChecked = option.value == m_current;
        item.onTap = [onChanged = m_onChanged, value = option.value] {
            if (onChanged) onChanged(value);
        };
        items.append(item);
    }
    // The bottom left corner of the button in global coordinates: a button 28 high at (300, 200)
    // opens its menu at (300, 228).
    const QPointF anchor = m_button->mapToGlobal(QPointF(0, m_button->height()));
    fireAndForget(menus->showDesktopContextMenu(m_button, anchor, items, {.alignLeft = true}),
                  QStringLiteral("agent popup row menu"));
}

// Runs the same callback as a menu item. It neither checks that the value is among the options nor
// updates m_current; the owner has to build a new row to show the change.
void AgentPopupRow::choose(const QVariant& value) {
    if (m_onChanged) m_onChanged(value);
}

}  // namespace ostrel
