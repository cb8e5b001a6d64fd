/*
 * Builds three settings views: the privacy pane, the static encryption help, and the list of
 * blocked users. The privacy pane and the blocked list are rebuilt as a whole in render(): a new
 * body is made from the current state, the old one is hidden and scheduled for deletion, and
 * m_body then points at the new one. The encryption switch is fed by two coroutines, readE2ee()
 * for the stored state and toggleE2ee() for a change. They share m_e2eeOn and m_toggling, and
 * check an alive token after waiting, because the pane may be closed meanwhile.
 */
#include "app/features/settings/presentation/privacy_security_desktop.h"

#include "app/core/crypto/e2ee_policy.h"
#include "app/core/models/user.h"
#include "app/core/network/human_error.h"
#include "app/core/providers/e2ee_providers.h"
#include "app/core/providers/history_sync_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_block_prefs_notifier.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/e2ee/e2ee_toggle.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/core/shell/desktop_settings_window.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/brand_widgets.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/settings/presentation/device_pages_desktop.h"
#include "app/features/settings/presentation/settings_labels.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrel {

namespace {

void snack(ProviderContainer& container, QWidget* page, const QString& text, AppSnackType type) {
    showPageSnack(container, PageContext{page, page}, text, type);
}

// Gives the running task the same name as its row. The switch has no default, so a kind outside
// the three cases ends in an empty string.
QString busyTaskLabel(SyncActivityKind kind) {
    const AppLocalizations& l10n = activeAppLocalizations();
    switch (kind) {
    case SyncActivityKind::historySync: return l10n.syncHistoryEntry();
    case SyncActivityKind::archiveExport: return l10n.archiveExportTitle();
    case SyncActivityKind::archiveImport: return l10n.archiveImportTitle();
    }
    return {};
}

/// Opens a pane another feature builds in a sheet titled `title`.
void openBuiltPane(ProviderContainer& container, QWidget* context, const SettingsPaneBuilder& builder, const QString& title) {
    // An empty builder makes the call do nothing. The check has to come first, because calling an
    // empty builder to make the page would fail.
    if (!builder) return;
    fireAndForget(pushAsModal(container, context, builder(container, nullptr), title), QStringLiteral("settings.pane"));
}

}  // namespace

// ---- privacy page ----

PrivacySecurityDesktop::PrivacySecurityDesktop(ProviderContainer& container, QWidget* parent)
    : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("privacySecurityDesktop"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout has to exist before this call: a QCoro task starts running at once, so an answer
    // that is ready without waiting reaches renderNow() while still inside the constructor, and
    // render() adds to layout(). Until the answer arrives the switch shows m_e2eeOn's initial
    // value, off.
    fireAndForget(readE2ee(), QStringLiteral("privacy.readE2ee"));
}

// Tells coroutines that are still waiting that the page is gone, so they return before they touch
// its members.
PrivacySecurityDesktop::~PrivacySecurityDesktop() { m_alive.kill(); }

QCoro::Task<void> PrivacySecurityDesktop::readE2ee() {
    // Taken before the first wait and kept in the coroutine's own frame, so it can still be asked
    // after the page has been destroyed.
    const AliveToken alive = m_alive.token();
    // The local shared pointer keeps the policy alive while the coroutine waits for it.
    const std::shared_ptr<E2EEPolicy> policy = *container().read(e2eePolicyProvider);
    if (!policy) co_return;
    bool enabled = false;
    try {
        QCoro::Task<bool> reading = policy->isEnabled();
        enabled = co_await std::move(reading);
    } catch (...) {
        // A failed read is dropped silently and the switch stays where it was.
        co_return;
    }
    // While a change is running the answer is thrown away, so that a read begun earlier does not
    // move the switch in the middle of it. The alive check stands first because m_toggling is a
    // member and must not be read once the page is gone.
    if (!alive || m_toggling) co_return;
    m_e2eeOn = enabled;
    renderNow();
}

// Makes new rows on each run, so nothing may be kept in a row between two renders; lasting state
// belongs in the members. The row callbacks capture the container by pointer, which means it must
// outlive the rows.
void PrivacySecurityDesktop::render() {
    const AppLocalizations& l10n = activeAppLocalizations();
    Scheduler& scheduler = **container().read(schedulerProvider);
    const std::optional<SyncActivityKind> busy = *watch(syncBusyKindProvider);
    const SettingsPaneBuilder syncPage = *watch(syncHistoryPageBuilderProvider);
    const SettingsPaneBuilder exportPage = *watch(archiveExportPageBuilderProvider);
    const SettingsPaneBuilder importPage = *watch(archiveImportPageBuilderProvider);
    ProviderContainer* owner = &container();

    // Replaced on each render, so a pointer obtained earlier through e2eeRow() refers to a row
    // that is about to be deleted. Ask for it again after a render.
    m_e2eeRow = new PanelToggleRow(
        scheduler, l10n.e2eeToggleTitle(), QString(), m_e2eeOn,
        [this](bool value) { fireAndForget(toggleE2ee(value), QStringLiteral("privacy.toggle")); }, m_toggling);
    m_e2eeRow->setObjectName(QStringLiteral("privacyE2eeRow"));
    auto* learn = new PanelActionRow(scheduler, l10n.e2eeLearnTitle(), QString(), icons::kHelpOutline, false, true, [this, owner] {
        auto* help = new E2eeHelpView;
        // The lambda asks for the localizations itself instead of using l10n from this render, so
        // a later language change gives the title in the new language. The string handed to
        // pushAsModal() is only the title the sheet opens with.
        followSheetTitle(help, [] { return activeAppLocalizations().e2eeHelpModalTitle(); });
        fireAndForget(pushAsModal(*owner, this, help, activeAppLocalizations().e2eeHelpModalTitle()),
                      QStringLiteral("privacy.help"));
    });
    learn->setObjectName(QStringLiteral("privacyLearnRow"));

    auto* devices = new PanelActionRow(scheduler, l10n.deviceListTitle(), QString(), icons::kSmartphone, false, true, [this, owner] {
        auto* list = new DeviceListDesktop(*owner);
        followSheetTitle(list, [] { return activeAppLocalizations().deviceListTitle(); });
        fireAndForget(pushAsModal(*owner, this, list, activeAppLocalizations().deviceListTitle()),
                      QStringLiteral("privacy.devices"));
    });
    devices->setObjectName(QStringLiteral("privacyDevicesRow"));
    // Uses the builder captured at render time and opens even while a task runs. The two archive
    // rows differ: they go through openArchivePage(), which reads the providers at the click.
    auto* sync = new PanelActionRow(scheduler, l10n.syncHistoryEntry(), QString(), icons::kCloudDownload, false, true,
                                    [this, owner, syncPage] {
                                        openBuiltPane(*owner, this, syncPage, activeAppLocalizations().syncHistoryEntry());
                                    });
    sync->setObjectName(QStringLiteral("privacySyncRow"));
    // Without a builder the row stays visible but cannot be used.
    sync->setEnabled(bool(syncPage));
    // One hint serves both archive rows. If an export is running, the export row and the import
    // row both carry the hint naming the export. They are not disabled for it; a click then leads
    // to the warning in openArchivePage().
    const QString busyText = busy ? l10n.archiveBusyHint(busyTaskLabel(*busy)) : QString();
    auto* exporting = new PanelActionRow(scheduler, l10n.archiveExportTitle(), busyText, icons::kFileDownload, false, true,
                                         [this] { openArchivePage(true); });
    exporting->setObjectName(QStringLiteral("privacyExportRow"));
    exporting->setEnabled(bool(exportPage));
    auto* importing = new PanelActionRow(scheduler, l10n.archiveImportTitle(), busyText, icons::kSettingsBackupRestore, false, true,
                                         [this] { openArchivePage(false); });
    importing->setObjectName(QStringLiteral("privacyImportRow"));
    importing->setEnabled(bool(importPage));
    auto* blocked = new PanelActionRow(scheduler, l10n.settingsBlockedUsers(), QString(), icons::kBlock, false, true,
                                       [this, owner] {
                                           auto* page = new BlockedUsersDesktop(*owner);
                                           followSheetTitle(page, [] { return activeAppLocalizations().settingsBlockedUsers(); });
                                           fireAndForget(pushAsModal(*owner, this, page,
                                                                     activeAppLocalizations().settingsBlockedUsers()),
                                                         QStringLiteral("privacy.blocked"));
                                       });
    blocked->setObjectName(QStringLiteral("privacyBlockedRow"));

    auto* body = new PanelScaffold(
        new PanelHeader(l10n.mePrivacySecurity()),
        {new PanelCard({m_e2eeRow, new OptionRowSeparator, learn}), settingsGap(20),
         new PanelCard({devices, new OptionRowSeparator, sync, new OptionRowSeparator, exporting, new OptionRowSeparator,
                        importing}),
         settingsGap(20), new PanelCard({blocked}), settingsGap(20), new PanelFootNote(l10n.privacyE2eeFootnote())});
    // The old body must not be deleted directly. Moving the switch calls toggleE2ee(), which
    // renders before its first wait, so this code can run inside a callback of a row that belongs
    // to the old body. deleteLater() lets that callback return first, and hide() keeps the two
    // bodies from showing together until then.
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = body;
    layout()->addWidget(body);
}

void PrivacySecurityDesktop::openArchivePage(bool exporting) {
    const AppLocalizations& l10n = activeAppLocalizations();
    // Asks for the busy state again at the click instead of relying on what the last render
    // showed, since a task may have started in between.
    if (const std::optional<SyncActivityKind> busy = *container().read(syncBusyKindProvider)) {
        snack(container(), this, l10n.archiveBusyHint(busyTaskLabel(*busy)), AppSnackType::warning);
        return;
    }
    // The archive feature's builder starts its page from a fresh controller.
    const SettingsPaneBuilder builder = exporting ? *container().read(archiveExportPageBuilderProvider)
                                                  : *container().read(archiveImportPageBuilderProvider);
    openBuiltPane(container(), this, builder, exporting ? l10n.archiveExportTitle() : l10n.archiveImportTitle());
}

// Runs one change at a time. The flag is raised and rendered before the wait, and m_e2eeOn moves
// only when the result confirms the change.
QCoro::Task<void> PrivacySecurityDesktop::toggleE2ee(bool enabled) {
    // A second move of the switch during a change is ignored, not queued.
    if (m_toggling) co_return;
    const AliveToken alive = m_alive.token();
    ProviderContainer* owner = &container();
    // Has to be set before renderNow(), which passes it to the new toggle row. m_e2eeOn still
    // holds the old value at this point.
    m_toggling = true;
    renderNow();
    QCoro::Task<E2eeToggleResult> toggling = setE2eeEnabled(*owner, enabled);
    const E2eeToggleResult result = co_await std::move(toggling);
    // When the page was closed during the wait, the result is not shown and no member is touched.
    if (!alive) co_return;
    m_toggling = false;
    const AppLocalizations& l10n = activeAppLocalizations();
    // Only enabled and disabled change m_e2eeOn. After a timeout or a failure it keeps its old
    // value, so the last render puts the switch back: with encryption on, a move to off that ends
    // in disableFailed leaves m_e2eeOn true and the row is drawn on again.
    switch (result.status) {
    case E2eeToggleStatus::enabled:
        m_e2eeOn = true;
        snack(*owner, this, l10n.e2eeEnabledSnack(result.publishedCount), AppSnackType::success);
        break;
    case E2eeToggleStatus::enableTimeout: snack(*owner, this, l10n.e2eeEnableTimeout(), AppSnackType::warning); break;
    case E2eeToggleStatus::enableFailed:
        snack(*owner, this, l10n.e2eeEnableFailed(humanError(result.error)), AppSnackType::error);
        break;
    case E2eeToggleStatus::disabled: m_e2eeOn = false; break;
    case E2eeToggleStatus::disableFailed:
        snack(*owner, this, l10n.e2eeDisableFailed(humanError(result.error)), AppSnackType::error);
        break;
    }
    renderNow();
}

// ---- help ----

E2eeHelpView::E2eeHelpView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("e2eeHelpView"));
    // build() casts layout() to this type without a check, so the outer layout must be a
    // QHBoxLayout and must be set before the first build.
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    build();
}

void E2eeHelpView::changeEvent(QEvent* event) {
    // The texts are copied into labels when the view is built, so a new language needs a rebuild.
    if (event->type() == QEvent::LanguageChange) build();
    QWidget::changeEvent(event);
}

void E2eeHelpView::build() {
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* outer = static_cast<QHBoxLayout*>(layout());
    // Empties the layout before a rebuild and finds nothing on the first one. The stretches have
    // no widget, so only their items are deleted; takeAt() hands over ownership, hence the delete.
    while (QLayoutItem* item = outer->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    auto* column = new QWidget;
    column->setMaximumWidth(480);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 20, 24, 24);
    layout->setSpacing(10);

    layout->addWidget(
        settingsLabel(l10n.e2eeHelpIntroTitle(), AppTextStyles::titleMedium(), &AppPalette::textPrimary, true));
    auto* diagram = new QWidget;
    auto* diagramRow = new QHBoxLayout(diagram);
    diagramRow->setContentsMargins(0, 4, 0, 4);
    auto* you = settingsLabel(l10n.e2eeHelpDeviceYou(), AppTextStyles::bodySmall(), &AppPalette::textSecondary);
    auto* peer = settingsLabel(l10n.e2eeHelpDevicePeer(), AppTextStyles::bodySmall(), &AppPalette::textSecondary);
    auto* lock = new QLabel;
    // The pixmap has its colour painted in, so it must be drawn again for a new theme; a colour
    // change alone would not reach it.
    followTheme(lock, [lock] {
        lock->setPixmap(AppIcons::pixmap(icons::kLock, 20, ThemeContext::instance().palette().encryptedAccent,
                                         lock->devicePixelRatioF()));
    });
    diagramRow->addStretch(1);
    diagramRow->addWidget(you);
    diagramRow->addSpacing(16);
    diagramRow->addWidget(lock);
    diagramRow->addSpacing(16);
    diagramRow->addWidget(peer);
    diagramRow->addStretch(1);
    layout->addWidget(diagram);
    auto* intro = settingsLabel(QString(), AppTextStyles::bodyMedium(), &AppPalette::textPrimary);
    intro->setTextFormat(Qt::RichText);
    // The three parts are escaped before they are joined, so the only markup is the bold tag
    // around the middle one. A translation containing "A & B" becomes "A &amp; B" and is shown as
    // written.
    intro->setText(l10n.e2eeHelpIntroLead().toHtmlEscaped() + QStringLiteral("<b>") +
                   l10n.e2eeHelpIntroCore().toHtmlEscaped() + QStringLiteral("</b>") +
                   l10n.e2eeHelpIntroTail().toHtmlEscaped());
    layout->addWidget(intro);

    layout->addSpacing(10);
    layout->addWidget(
        settingsLabel(l10n.e2eeHelpScopeTitle(), AppTextStyles::titleMedium(), &AppPalette::textPrimary, true));
    const struct {
        bool isProtected;
        QString text;
    } items[] = {{true, l10n.e2eeHelpProtectText()},
                 {true, l10n.e2eeHelpProtectTransit()},
                 {false, l10n.e2eeHelpUnprotectedMetadata()},
                 {false, l10n.e2eeHelpUnprotectedGroupMedia()}};
    for (const auto& item : items) {
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(8);
        auto* mark = new QLabel;
        // Copied because the theme callback outlives this loop and the local items array.
        const bool isProtected = item.isProtected;
        followTheme(mark, [mark, isProtected] {
            const AppPalette palette = ThemeContext::instance().palette();
            mark->setPixmap(AppIcons::pixmap(isProtected ? icons::kCheckCircleOutline : icons::kHighlightOff, 18,
                                             isProtected ? palette.success : palette.danger, mark->devicePixelRatioF()));
        });
        // Keeps the mark beside the first line when the text wraps over several.
        rowLayout->addWidget(mark, 0, Qt::AlignTop);
        rowLayout->addWidget(settingsLabel(item.text, AppTextStyles::bodyMedium(), &AppPalette::textPrimary), 1);
        layout->addWidget(row);
    }

    layout->addSpacing(10);
    layout->addWidget(
        settingsLabel(l10n.e2eeHelpConfirmTitle(), AppTextStyles::titleMedium(), &AppPalette::textPrimary, true));
    layout->addWidget(settingsLabel(l10n.e2eeHelpConfirm(), AppTextStyles::bodyMedium(), &AppPalette::textPrimary));
    layout->addWidget(new EncryptedSampleBubble, 0, Qt::AlignLeft);
    layout->addSpacing(12);
    auto* foot = settingsLabel(l10n.e2eeHelpFootnote(), AppTextStyles::bodySmall(), &AppPalette::textTertiary);
    foot->setAlignment(Qt::AlignCenter);
    layout->addWidget(foot);
    layout->addStretch(1);

    // The weights 1, 100 and 1 give the column nearly the whole width until it meets its maximum
    // of 480, and the side stretches share what is left. In a view 400 wide it gets about 392; in
    // one 1000 wide it gets 480, with about 260 on either side.
    outer->addStretch(1);
    outer->addWidget(column, 100);
    outer->addStretch(1);
}

// ---- blocked users ----

namespace {

/// One blocked id: avatar, name and "Unblock".
class BlockedUserRowBody final : public ConsumerWidget {
public:
    BlockedUserRowBody(ProviderContainer& container, QString userId) : ConsumerWidget(container), m_userId(std::move(userId)) {
        setObjectName(QStringLiteral("blockedUserRow"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 10, 16, 10);
        row->setSpacing(12);
        m_avatarSlot = new QWidget;
        // Has the avatar's own size of 44, so replacing the avatar does not shift the name.
        m_avatarSlot->setFixedSize(44, 44);
        new QVBoxLayout(m_avatarSlot);
        m_avatarSlot->layout()->setContentsMargins(0, 0, 0, 0);
        m_name = settingsLabel(QString(), AppTextStyles::bodyMedium(), &AppPalette::textPrimary);
        auto* unblock = AppButton::tonal(activeAppLocalizations().profileUnblockUser(), [this] { unblockNow(); });
        unblock->setObjectName(QStringLiteral("blockedUserUnblock"));
        row->addWidget(m_avatarSlot);
        row->addWidget(m_name, 1);
        row->addWidget(unblock);
    }

protected:
    /// Lets the profile helpers watch through the row.
    struct Watching {
        BlockedUserRowBody* row;
        template <ProviderLike P>
        typename P::Value watch(const P& provider) {
            return row->watch(provider);
        }
    };

    // Updates the row in place: the name is set on each run, while the avatar is replaced only
    // when something it is drawn from has changed.
    void render() override {
        const AsyncValue<UserProfile> profile = watch(userProfileProvider(m_userId));
        const auto data = profile.valueOrNull();
        // The user's remark for a friend they blocked names them here as everywhere else.
        Watching watching{this};
        const QString name = watchFriendDisplay(watching, m_userId).name;
        const bool agent = data && data->type == QLatin1String("agent");
        // Without a name the row shows the id itself, while the avatar below falls back to a
        // question mark.
        m_name->setText(name.isEmpty() ? m_userId : name);
        // Joins what the avatar depends on besides the fixed id. A person named Ann without a
        // picture gives "Ann|p"; once the picture a.png is known the key is "Ann|a.pngp" and the
        // avatar is rebuilt. A key holds at least "|p", so it never equals the empty initial
        // m_avatarKey and the first render builds an avatar.
        const QString key = name + u'|' + (data ? data->avatarUrl : QString()) + (agent ? u'a' : u'p');
        if (key == m_avatarKey) return;
        m_avatarKey = key;
        while (QLayoutItem* item = m_avatarSlot->layout()->takeAt(0)) {
            if (item->widget()) {
                item->widget()->hide();
                item->widget()->deleteLater();
            }
            delete item;
        }
        m_avatarSlot->layout()->addWidget(new UnifiedAvatar(
            container(), UnifiedAvatarOptions{.name = name.isEmpty() ? QStringLiteral("?") : name,
                                              .isAgent = agent,
                                              .size = 44,
                                              .avatarUrl = data ? data->avatarUrl : QString(),
                                              .toneKey = m_userId}));
    }

private:
    void unblockNow() {
        ProviderContainer* owner = &container();
        fireAndForget(owner->read(userBlockPrefsProvider).setBlocked(m_userId, false), QStringLiteral("blocked.unblock"));
        snack(*owner, this, activeAppLocalizations().profileUnblocked(), AppSnackType::success);
    }

    QString m_userId;
    QWidget* m_avatarSlot = nullptr;
    QLabel* m_name = nullptr;
    QString m_avatarKey;
};

}  // namespace

BlockedUsersDesktop::BlockedUsersDesktop(ProviderContainer& container, QWidget* parent) : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("blockedUsersDesktop"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Built before the sheet lays the page out: a list first built a turn later, inside an
    // already sized sheet, kept both scroll bars of its scroll area over rows that fit.
    renderNow();
}

void BlockedUsersDesktop::render() {
    QStringList ids = watch(userBlockPrefsProvider).state().blocked.values();
    // Gives the rows a fixed order from one render to the next. It follows the ids, not the names
    // shown.
    ids.sort();
    QWidget* body = nullptr;
    if (ids.isEmpty()) {
        body = new EmptyState(icons::kBlock, activeAppLocalizations().blockedUsersEmpty());
    } else {
        QList<QWidget*> rows;
        for (const QString& id : ids) {
            // Puts separators only between rows: three ids give five widgets, with none at either
            // end.
            if (!rows.isEmpty()) rows.append(new OptionRowSeparator);
            rows.append(new BlockedUserRowBody(container(), id));
        }
        body = new PanelScaffold(nullptr, {new PanelCard(rows)});
    }
    // The rebuild can be set off by the Unblock button of a row in the old body, so that row has
    // to survive until its click handler has returned.
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = body;
    layout()->addWidget(body);
}

}  // namespace ostrel
