/*
 * Lists the sites whose sign-in doors are remembered and lets each be revoked. reload() reads the
 * entries through a door memory and rebuilds the rows; a row's button starts revoke(), which waits
 * for the mini browser to clear the site, then forgets the entry, reloads and reports the outcome
 * in a snack. That order matters: an entry stays listed until the browser reports success.
 * m_revoking lets one revocation run at a time, and since the pane may disappear during the wait,
 * everything after it depends on a fresh liveness check.
 */
#include "app/features/local_agents/presentation/authorized_sites_pane.h"

#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/mini_browser/mini_browser_service.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_bar_actions.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/local_agents/logic/eyes/eyes_memories.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace ostrel {

namespace {

constexpr int kRevokeFadeMs = 300;

// The theme callback keeps a reference to the style, not a copy, so the style object must outlive
// every run of that callback.
QLabel* paneLabel(const QString& text, const AppTextStyle& style, QColor AppPalette::*role, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // QLabel guesses the format by default; plain text shows a host literally even if it contains
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    followTheme(label, [label, &style, role] {
        label->setFont(ThemeContext::instance().font(style));
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().*role);
        label->setPalette(colours);
    });
    return label;
}

SharedPreferencesDoorMemory doorMemoryOf(ProviderContainer& container) {
    return SharedPreferencesDoorMemory(*container.read(preferencesStoreProvider), *container.read(clockProvider));
}

/// One site: the host, when it was opened, and the revoke button that fades in while hovered.
class OpenedDoorRow final : public QWidget {
public:
    OpenedDoorRow(const QString& host, const QString& opened, std::function<void()> onRevoke, QWidget* parent = nullptr)
        : QWidget(parent) {
        setObjectName(QStringLiteral("openedDoorRow"));
        setAttribute(Qt::WA_Hover);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 10, 8, 10);
        row->setSpacing(12);
        auto* name = paneLabel(host, AppTextStyles::bodyMedium(), &AppPalette::textPrimary, this);
        name->setObjectName(QStringLiteral("openedDoorHost"));
        row->addWidget(name, 1);
        auto* when = paneLabel(opened, AppTextStyles::bodySmall(), &AppPalette::textSecondary, this);
        when->setObjectName(QStringLiteral("openedDoorWhen"));
        row->addWidget(when);
        m_revoke = new AppBarActionIcon(icons::kCloseAlt, std::move(onRevoke),
                                        {.tooltip = activeAppLocalizations().localAgentsDoorRevoke(), .quiet = true}, this);
        m_revoke->setObjectName(QStringLiteral("openedDoorRevoke"));
        m_opacity = new QGraphicsOpacityEffect(m_revoke);
        // The button is made transparent rather than hidden, so it keeps its place in the layout
        // and the date beside it does not shift on hover.
        m_opacity->setOpacity(0);
        m_revoke->setGraphicsEffect(m_opacity);
        row->addWidget(m_revoke);
        m_fade = new QVariantAnimation(this);
        m_fade->setDuration(kRevokeFadeMs);
        connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { m_opacity->setOpacity(value.toReal()); });
    }

protected:
    void enterEvent(QEnterEvent*) override { fadeTo(1); }
    void leaveEvent(QEvent*) override { fadeTo(0); }

private:
    void fadeTo(qreal target) {
        m_fade->stop();
        // Starting from the current opacity avoids a jump when the pointer turns back midway:
        // leaving at 0.4 fades from 0.4 to 0, still over the full duration.
        m_fade->setStartValue(m_opacity->opacity());
        m_fade->setEndValue(target);
        m_fade->start();
    }

    AppBarActionIcon* m_revoke = nullptr;
    QGraphicsOpacityEffect* m_opacity = nullptr;
    QVariantAnimation* m_fade = nullptr;
};

}  // namespace

// Calendar days count, not elapsed hours: a site opened at 23:50 reads as yesterday at 00:10. 3
// May seen a week later gives "5/3"; the year is not shown.
QString authorizedSiteOpenedLabel(const QDateTime& openedAt, const QDateTime& now, const AppLocalizations& texts) {
    const QDate opened = openedAt.toLocalTime().date();
    const qint64 days = opened.daysTo(now.toLocalTime().date());
    if (days <= 0) return texts.localAgentsDoorOpenedToday();
    if (days == 1) return texts.localAgentsDoorOpenedYesterday();
    return QString::number(opened.month()) + QLatin1Char('/') + QString::number(opened.day());
}

AuthorizedSitesPane::AuthorizedSitesPane(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("authorizedSitesPane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new PanelSectionTitle(activeAppLocalizations().localAgentsDoorTitle(), this));
    // The rows get a holder of their own, so reload() can empty it without touching the title or
    // the note.
    auto* list = new QWidget(this);
    m_list = new QVBoxLayout(list);
    m_list->setContentsMargins(0, 0, 0, 0);
    column->addWidget(list);
    auto* note = new PanelFootNote(activeAppLocalizations().localAgentsDoorNote(), this);
    note->setObjectName(QStringLiteral("authorizedSitesNote"));
    column->addWidget(note);
    column->addStretch(1);
    reload();
}

QStringList AuthorizedSitesPane::shownHosts() const { return m_hosts; }

void AuthorizedSitesPane::reload() {
    // takeAt() hands over the layout item but does not delete its widget, so both are deleted
    // here.
    while (QLayoutItem* item = m_list->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const AppLocalizations& texts = activeAppLocalizations();
    const QList<OpenedDoor> doors = doorMemoryOf(m_container).doors();
    m_hosts.clear();
    QWidget* holder = m_list->parentWidget();
    if (doors.isEmpty()) {
        auto* empty = paneLabel(texts.localAgentsDoorEmpty(), AppTextStyles::bodyMedium(), &AppPalette::textSecondary, holder);
        empty->setObjectName(QStringLiteral("authorizedSitesEmpty"));
        m_list->addWidget(empty);
        return;
    }
    // The clock is read once, so all rows are judged against the same moment even around midnight.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch((*m_container.read(clockProvider))->nowMs());
    QList<QWidget*> rows;
    const QPointer<AuthorizedSitesPane> self(this);
    ProviderContainer* owner = &m_container;
    for (const OpenedDoor& door : doors) {
        m_hosts.append(door.host);
        // The host is copied because the list of doors is gone by the time the button is clicked.
        // The pane is tested before the container, and a click after either has ended does
        // nothing.
        rows.append(new OpenedDoorRow(door.host, authorizedSiteOpenedLabel(door.openedAt, now, texts), [self, owner, host = door.host] {
            if (!self || owner->isDisposed()) return;
            fireAndForget(self->revoke(host), QStringLiteral("revoke a site"));
        }));
    }
    auto* card = new PanelCard(rows, true, holder);
    card->setObjectName(QStringLiteral("authorizedSitesList"));
    m_list->addWidget(card);
}

QCoro::Task<void> AuthorizedSitesPane::revoke(QString host) {
    // A request made while another is waiting is dropped, not queued.
    if (m_revoking) co_return;
    m_revoking = true;
    const QPointer<AuthorizedSitesPane> self(this);
    ProviderContainer* container = &m_container;
    // Holding the shared pointer in the coroutine keeps the browser service alive across the wait.
    const std::shared_ptr<MiniBrowserService> browser = *container->read(miniBrowserServiceProvider);
    bool cleared = false;
    if (browser) {
        auto clearing = browser->clearSite(host);
        cleared = co_await std::move(clearing);
    }
    // No member may be touched before this test, because the pane can be destroyed while the
    // coroutine is suspended.
    if (!self || container->isDisposed()) co_return;
    m_revoking = false;
    const PageContext page{this, QPointer<QObject>(this)};
    const AppLocalizations& texts = activeAppLocalizations();
    // Having no browser service also ends up here, since cleared then stays false. The entry is
    // kept, so the owner can try again.
    if (!cleared) {
        showPageSnack(*container, page, texts.localAgentsDoorRevokeFailed(), AppSnackType::error);
        co_return;
    }
    // Forgetting must come before reload(), which reads the memory again and would otherwise list
    // the site once more.
    doorMemoryOf(*container).forget(host);
    reload();
    showPageSnack(*container, page, texts.localAgentsDoorRevoke(), AppSnackType::success);
}

}  // namespace ostrel
