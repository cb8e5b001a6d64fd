/*
 * Lets the user hide or show an author's moments, from a one-entry context menu or from a switch
 * row. Both read the hidden state from momentAuthorPrefsProvider and write it through one helper,
 * which starts the change without waiting for it. The row also listens to the provider, so a
 * change made elsewhere reaches its switch.
 */
#include "app/features/moments/presentation/moment_hide.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/moments/logic/moment_author_prefs.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>

namespace ostrel {

namespace {

// Menu entries and switches can fire late, so a disposed container is checked here, for both
// callers.
void setMomentAuthorHidden(ProviderContainer& container, const QString& authorId, bool hidden) {
    if (container.isDisposed()) return;
    fireAndForget(container.read(momentAuthorPrefsProvider).setIgnored(authorId, hidden),
                  QStringLiteral("moment author hide"));
}

}  // namespace

void showMomentHideMenu(ProviderContainer& container, QWidget* context, const QString& authorId,
                        QPointF globalPosition) {
    if (container.isDisposed() || authorId.isEmpty()) return;
    const std::shared_ptr<ContextMenuService> menus = *container.read(contextMenuServiceProvider);
    if (!menus) return;
    const bool hidden = container.read(momentAuthorPrefsProvider).state().isHidden(authorId);
    const AppLocalizations& l10n = activeAppLocalizations();
    ContextMenuItem item;
    item.label = hidden ? l10n.momentsUnhideAuthor() : l10n.momentsHideAuthor();
    item.icon = AppIcons::icon(hidden ? icons::kPeople : icons::kBlock, ThemeContext::instance().palette().textPrimary);
    ProviderContainer* owner = &container;
    // The direction is fixed when the menu opens: a tap writes the opposite of the state read
    // above. The closure runs after this function has returned, so it copies the id and keeps a
    // pointer to the container, which has to outlive the menu.
    item.onTap = [owner, authorId, hidden] { setMomentAuthorHidden(*owner, authorId, !hidden); };
    fireAndForget(menus->showDesktopContextMenu(context, globalPosition, {item}), QStringLiteral("moment hide menu"));
}

MomentHideSwitchRow::MomentHideSwitchRow(ProviderContainer& container, QString authorId, QWidget* parent)
    : QWidget(parent), m_container(container), m_authorId(std::move(authorId)) {
    setObjectName(QStringLiteral("momentHideSwitchRow"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new ElidedLabel(activeAppLocalizations().momentsHideAuthor());
    layout->addWidget(label, 1);
    followTheme(label, [label] {
        label->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, ThemeContext::instance().palette().textPrimary);
        label->setPalette(p);
    });
    // The immediate first call builds the initial switch, so the layout must exist before this
    // point.
    m_subscription = container.listen(
        momentAuthorPrefsProvider,
        [this](MomentAuthorPrefsNotifier& prefs) { rebuildSwitch(prefs.state().isHidden(m_authorId)); },
        {.fireImmediately = true});
}

void MomentHideSwitchRow::rebuildSwitch(bool hidden) {
    // A notification that leaves this author's value as shown, such as one about another author,
    // keeps the existing switch.
    if (m_switch && m_switch->value() == hidden) return;
    // Null on the first call, which delete accepts. Later, deleting the old switch also takes it
    // out of the layout.
    delete m_switch;
    ProviderContainer* owner = &m_container;
    const QString authorId = m_authorId;
    m_switch = new AppSwitch(hidden, [owner, authorId](bool on) { setMomentAuthorHidden(*owner, authorId, on); });
    static_cast<QHBoxLayout*>(layout())->addWidget(m_switch);
}

}  // namespace ostrel
