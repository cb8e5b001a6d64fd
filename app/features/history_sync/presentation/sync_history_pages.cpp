/*
 * Builds the two layouts for choosing a source device and starts the history request from them.
 * Each render makes a new body from the device list, the selection and the busy flags, and notes
 * in `m_selectable` which ids may be chosen; a tap goes through selectDevice, which stores the id
 * and renders again. The start button runs beginSync, which resolves this device's id, sends the
 * request and then lets the layout close itself through closeAfterStart. The layouts differ in
 * where the list comes from: the desktop one watches a shared provider, while the compact one
 * loads its own and numbers its requests. Coroutines check the alive token after waiting, before
 * they touch the page.
 */
#include "app/features/history_sync/presentation/sync_history_pages.h"

#include "app/core/network/human_error.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/device_providers.h"
#include "app/core/providers/e2ee_providers.h"
#include "app/core/providers/encryption_providers.h"
#include "app/core/providers/history_sync_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/device/device_services.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_bar_actions.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/desktop_modal_sheet_view.h"
#include "app/core/widgets/desktop_row_ink.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/history_sync/logic/sync_history_rules.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// `style` is captured by reference, so it has to outlive the label. `role` is a pointer to a
// palette member rather than a colour, which lets the callback look the colour up in whatever
// palette is current when it runs.
QLabel* syncLabel(const QString& text, const AppTextStyle& style, QColor AppPalette::*role, bool semiBold = false) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    followTheme(label, [label, &style, role, semiBold] {
        QFont font = ThemeContext::instance().font(style);
        if (semiBold) font.setWeight(QFont::DemiBold);
        label->setFont(font);
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().*role);
        label->setPalette(colours);
    });
    return label;
}

QLabel* syncIconLabel(int codePoint, int size, QColor AppPalette::*role) {
    auto* icon = new QLabel;
    icon->setFixedSize(size, size);
    followTheme(icon, [icon, codePoint, size, role] {
        // The pixmap is drawn in one colour at one pixel ratio, so it has to be made again here
        // for a new palette; a stylesheet or label palette would not recolour it.
        icon->setPixmap(AppIcons::pixmap(codePoint, size, ThemeContext::instance().palette().*role, icon->devicePixelRatioF()));
    });
    return icon;
}

/// The dot's role: muted when the device cannot be chosen, positive when it is online, else the
/// offline role (which only encryption on can show).
QColor AppPalette::*syncDotRole(const SyncSibling& sibling) {
    if (!sibling.selectable) return &AppPalette::textTertiary;
    return sibling.online ? &AppPalette::success : &AppPalette::statusNeutral;
}

QColor AppPalette::*syncStatusRole(const SyncSibling& sibling) {
    return sibling.selectable ? &AppPalette::textSecondary : &AppPalette::textTertiary;
}

/// The title and the status line of a sibling, stacked.
QWidget* siblingText(const SyncSibling& sibling, bool e2eeOn, const AppTextStyle& titleStyle) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* title = new ElidedLabel(syncSiblingTitle(sibling.device));
    title->setObjectName(QStringLiteral("syncSiblingTitle"));
    // As in syncLabel, the style is held by reference and must outlive the title.
    followTheme(title, [title, &titleStyle] {
        title->setFont(ThemeContext::instance().font(titleStyle));
        title->setColor(ThemeContext::instance().palette().textPrimary);
    });
    layout->addWidget(title);
    auto* status = syncLabel(syncSiblingStatusLine(sibling, e2eeOn), AppTextStyles::bodySmall(), syncStatusRole(sibling));
    status->setObjectName(QStringLiteral("syncSiblingStatus"));
    layout->addWidget(status);
    return column;
}

/// A hairline between rows, starting `indent` in.
class SyncIndentedDivider final : public QWidget {
public:
    explicit SyncIndentedDivider(int indent, qreal width) : m_indent(indent), m_width(width) {
        setFixedHeight(1);
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(QPen(ThemeContext::instance().palette().divider, m_width));
        // The widget is 1 pixel high, so y = 0.5 is its middle: a pen 1 wide covers 0 to 1
        // exactly, and one 0.5 wide covers 0.25 to 0.75.
        painter.drawLine(QPointF(m_indent, 0.5), QPointF(width(), 0.5));
    }

private:
    int m_indent;
    qreal m_width;
};

/// The desktop row: dot, title and status, and the check when selected.
QWidget* desktopSiblingRow(Scheduler& scheduler, const SyncSibling& sibling, bool e2eeOn, std::function<void()> onTap) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(0);
    row->addWidget(syncIconLabel(icons::kCircle, 12, syncDotRole(sibling)), 0, Qt::AlignVCenter);
    row->addSpacing(12);
    row->addWidget(siblingText(sibling, e2eeOn, AppTextStyles::bodyMedium()), 1, Qt::AlignVCenter);
    // The check is added only for the selected row and never toggled later, because a change of
    // selection builds all rows anew.
    if (sibling.selected) {
        QLabel* check = syncIconLabel(icons::kCheckAlt, 16, &AppPalette::accent);
        check->setObjectName(QStringLiteral("syncSiblingCheck"));
        row->addWidget(check, 0, Qt::AlignVCenter);
    }
    InkCallbacks callbacks;
    // A sibling that cannot be chosen gets no tap callback at all; selectDevice checks the id
    // again for calls that come another way.
    if (sibling.selectable) callbacks.onTap = std::move(onTap);
    auto* ink = new DesktopRowInk(scheduler, callbacks, content);
    ink->setObjectName(QStringLiteral("syncSibling_") + sibling.device.deviceId);
    ink->setSelected(sibling.selected);
    return ink;
}

/// The compact row: a list tile with its own selected background.
class SiblingTile final : public QAbstractButton {
public:
    // The selection is copied at construction, so a tile never changes its own background; the
    // next render replaces it with a new tile.
    SiblingTile(const SyncSibling& sibling, bool e2eeOn, std::function<void()> onTap) : m_selected(sibling.selected) {
        setObjectName(QStringLiteral("syncSibling_") + sibling.device.deviceId);
        // A disabled button emits no clicked signal, so `onTap` cannot run for a sibling that is
        // not selectable.
        setEnabled(sibling.selectable);
        if (sibling.selectable) setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 8, 16, 8);
        row->setSpacing(16);
        row->addWidget(syncIconLabel(icons::kCircle, 12, syncDotRole(sibling)), 0, Qt::AlignVCenter);
        row->addWidget(siblingText(sibling, e2eeOn, AppTextStyles::bodyLarge()), 1, Qt::AlignVCenter);
        if (sibling.selected) {
            QLabel* check = syncIconLabel(icons::kCheckAlt, 20, &AppPalette::accent);
            check->setObjectName(QStringLiteral("syncSiblingCheck"));
            row->addWidget(check, 0, Qt::AlignVCenter);
        }
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
            if (onTap) onTap();
        });
        repaintOnThemeChange(this);
    }

protected:
    // QAbstractButton leaves paintEvent pure virtual, so the tile must supply one. It fills only
    // the background; the dot, texts and check are child widgets that paint themselves on top.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const AppPalette& palette = ThemeContext::instance().palette();
        painter.fillRect(rect(), m_selected ? palette.accentSoft : palette.surface);
    }

private:
    bool m_selected;
};

QWidget* syncEmptyDevices() {
    auto* empty = new EmptyState(icons::kDevicesOther, activeAppLocalizations().historySyncNoOtherDevices());
    empty->setObjectName(QStringLiteral("syncHistoryEmpty"));
    return empty;
}

// Swaps the page's body for `next`. The old one is hidden at once, so the layout gives it no room
// beside the new one, but deleted only from the event loop: a render is often started by a tap on
// a row or button inside that old body, whose signal handler is still running. Deleting it
// directly would destroy the sender under its own call.
void replaceSyncBody(QVBoxLayout* layout, QPointer<QWidget>& body, QWidget* next, int stretch) {
    if (body) {
        body->hide();
        body->deleteLater();
    }
    body = next;
    // Index 0 puts the new body ahead of the hidden old one, which stays in the layout until it is
    // deleted.
    layout->insertWidget(0, next, stretch);
}

}  // namespace

// ---- notice ----

PlaintextSyncNotice::PlaintextSyncNotice(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("plaintextSyncNotice"));
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    row->addWidget(syncIconLabel(icons::kWarningAmberRounded, 16, &AppPalette::warning), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(syncLabel(l10n.historySyncPlaintextTitle(), AppTextStyles::bodyMedium(), &AppPalette::warning, true));
    column->addWidget(syncLabel(l10n.historySyncPlaintextBody(), AppTextStyles::bodySmall(), &AppPalette::textSecondary));
    row->addLayout(column, 1);
    repaintOnThemeChange(this);
}

// The background is painted here, under the child labels, with antialiasing for the rounded
// corners; the colour is looked up at each paint, so a repaint is enough to follow the theme.
void PlaintextSyncNotice::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(box, ThemeContext::instance().palette().warningSoft);
}

// ---- shared ----

SyncHistoryPageBase::SyncHistoryPageBase(ProviderContainer& container, QWidget* parent) : ConsumerWidget(container, parent) {
    // The value is kept for the life of the page, so the notice, the status lines and the rule for
    // what is selectable agree with each other in every render.
    m_e2eeOn = readE2eeOnSync(container.read(e2eePolicyProvider)->get());
}

// A coroutine may still be suspended when the page goes. Killing the flag makes its token false,
// so on resuming it returns before using any member.
SyncHistoryPageBase::~SyncHistoryPageBase() { m_alive.kill(); }

AppButton* SyncHistoryPageBase::startButton() const { return m_start; }

qint64 SyncHistoryPageBase::nowMs() const { return (*container().read(clockProvider))->nowMs(); }

void SyncHistoryPageBase::selectDevice(const QString& deviceId) {
    // `m_selectable` holds what the last render offered, so an id that has since left the list, or
    // is shown but cannot be chosen, is ignored.
    if (!m_selectable.contains(deviceId)) return;
    // Choosing the selected device again keeps it selected; there is no toggling off, and the
    // rebuild is spared.
    if (m_selected == deviceId) return;
    m_selected = deviceId;
    // The rows and the start button have the selection built into them, so both must be made
    // again.
    renderNow();
}

AppButton* SyncHistoryPageBase::buildStartButton(bool compact) {
    const bool enabled = canStartHistorySync(m_selected, m_busy, m_archiveBusy);
    AppButton::Callback action;
    // `action` stays empty when starting is not allowed. The task is handed to fireAndForget
    // because a button callback cannot await it.
    if (enabled) action = [this] { fireAndForget(beginSync(), QStringLiteral("history_sync.begin")); };
    AppButtonOptions options;
    options.loading = m_busy;
    options.size = compact ? AppButtonSize::large : AppButtonSize::medium;
    options.fullWidth = compact;
    auto* button = AppButton::primary(activeAppLocalizations().historySyncStartSync(), std::move(action), options);
    button->setObjectName(QStringLiteral("syncHistoryStart"));
    // Each render that shows a button makes a new one, so this points at the latest. Being a
    // QPointer, it turns null when that button is deleted and no other has replaced it.
    m_start = button;
    return button;
}

QCoro::Task<void> SyncHistoryPageBase::beginSync() {
    // beginSync is public and can be called without the button, so the selection and the busy flag
    // are checked again here.
    if (!m_selected || m_busy) co_return;
    // The token and the container pointer are taken before the first wait, as reading them through
    // `this` afterwards would be invalid if the page had been destroyed.
    const AliveToken alive = m_alive.token();
    ProviderContainer* owner = &container();
    // Copied so that picking another row while the id is being resolved does not change which
    // device is asked.
    const QString source = *m_selected;
    // Set before the first wait, so a second call returns at the guard above; rendering then shows
    // the button as loading.
    m_busy = true;
    renderNow();
    std::exception_ptr failure;
    try {
        auto resolving = owner->future(resolvedDeviceIdProvider);
        const QString requester = co_await std::move(resolving);
        // If the page closed while the id was being resolved, no request is sent at all.
        if (!alive || owner->isDisposed()) co_return;
        auto requesting = owner->read(historySyncControllerProvider).beginRequest(requester, source);
        co_await std::move(requesting);
    } catch (...) {
        // The exception is carried out of the handler so that success and failure both pass the
        // alive check below; the page may have gone during the very wait that failed.
        failure = std::current_exception();
    }
    if (!alive) co_return;
    if (failure) {
        // The request never left: the button comes back so the user can try again.
        m_busy = false;
        renderNow();
        showPageSnack(*owner, PageContext{this, this}, humanError(failure), AppSnackType::error);
        co_return;
    }
    // `m_busy` stays true on success, so no second request can start from this page while it is
    // closing.
    closeAfterStart();
}

// ---- desktop ----

SyncHistoryDesktop::SyncHistoryDesktop(ProviderContainer& container, QWidget* parent) : SyncHistoryPageBase(container, parent) {
    setObjectName(QStringLiteral("syncHistoryDesktop"));
    fillWithPaletteRole(this, &AppPalette::canvas);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // The first render comes last because it inserts into `m_layout`. It belongs in this
    // constructor and not in the base's, where the call would not yet reach this class's render().
    renderNow();
}

void SyncHistoryDesktop::render() {
    const AsyncValue<QList<DeviceListItem>> devices = watch(myDevicesProvider);
    m_archiveBusy = archiveKeepsSyncBusy(*watch(syncBusyKindProvider));
    ProviderContainer* owner = &container();

    QWidget* area = nullptr;
    // Cleared before the state is looked at, so the loading, error and empty views leave nothing
    // that selectDevice would accept.
    m_selectable.clear();
    // A list at hand is shown first, even if the provider is also loading or has an error; those
    // views appear only when there is no value.
    if (const std::shared_ptr<const QList<DeviceListItem>> list = devices.valueOrNull()) {
        const QList<SyncSibling> siblings = syncSiblings(*list, m_e2eeOn, m_selected, nowMs());
        if (siblings.isEmpty()) {
            area = syncEmptyDevices();
        } else {
            Scheduler& scheduler = **owner->read(schedulerProvider);
            QList<QWidget*> rows;
            for (const SyncSibling& sibling : siblings) {
                if (sibling.selectable) m_selectable.append(sibling.device.deviceId);
                if (!rows.isEmpty()) rows.append(new SyncIndentedDivider(64, 0.5));
                // The id is copied for the callback, since `sibling` refers to an element of a
                // list that is gone once render() returns.
                const QString id = sibling.device.deviceId;
                rows.append(desktopSiblingRow(scheduler, sibling, m_e2eeOn, [this, id] { selectDevice(id); }));
            }
            auto* content = new QWidget;
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(24, 20, 24, 24);
            column->setSpacing(0);
            if (!m_e2eeOn) {
                column->addWidget(new PlaintextSyncNotice);
                column->addSpacing(20);
            }
            column->addWidget(new PanelCard(rows));
            column->addStretch(1);
            auto* scroll = new QScrollArea;
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            scroll->setWidget(content);
            fillWithPaletteRole(content, &AppPalette::canvas);
            area = scroll;
        }
    } else if (devices.hasError() && !devices.isLoading()) {
        // Reached only when no list is held and no load is running, so a retry in progress shows
        // the loading view. The callback captures the container, as it needs nothing from the
        // page.
        area = new ErrorState([owner] { owner->invalidate(myDevicesProvider); });
    } else {
        area = new AppLoadingView(24);
    }

    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(area, 1);
    // The footer is built in every state, so the start button stays in place during loading or
    // after an error. It is only enabled once canStartHistorySync agrees.
    column->addWidget(new DesktopModalFooter({}, buildStartButton(false)));
    replaceSyncBody(m_layout, m_body, page, 1);
}

// Closes the modal with an invalid QVariant, so the result carries no value.
void SyncHistoryDesktop::closeAfterStart() { popModalResult(container(), this, QVariant()); }

// ---- compact ----

SyncHistoryPage::SyncHistoryPage(ProviderContainer& container, QWidget* parent) : SyncHistoryPageBase(container, parent) {
    setObjectName(QStringLiteral("syncHistoryPage"));
    fillWithPaletteRole(this, &AppPalette::canvas);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* back = new AppBackButton(icons::kArrowBackIosNew, [this] { leave(); }, l10n.commonBack(), &container);
    m_layout->addWidget(new FrostedAppBar(l10n.syncHistoryEntry(), {.leading = back}));
    // reload() renders too, so it has to follow the creation of `m_layout` and the app bar that
    // the body goes beneath.
    reload();
}

// The old result is cleared before loadDevices is called, because that coroutine runs at once up
// to its first real wait. Without a device service it fails before waiting and has already set
// `m_failure` when it returns; clearing afterwards would wipe that out and leave the loading view
// up for good. With both fields empty, the render that follows shows loading.
void SyncHistoryPage::reload() {
    m_devices.reset();
    m_failure = nullptr;
    // The number marks this load as the newest: after one retry `m_request` is 2, and an answer
    // that still carries 1 no longer matches.
    fireAndForget(loadDevices(++m_request), QStringLiteral("history_sync.devices"));
    renderNow();
}

QCoro::Task<void> SyncHistoryPage::loadDevices(int request) {
    const AliveToken alive = m_alive.token();
    const std::shared_ptr<DeviceApi> api = *container().read(deviceApiProvider);
    std::optional<QList<DeviceListItem>> devices;
    std::exception_ptr failure;
    try {
        // Thrown inside the try, so a missing service ends in the same error state, with its
        // retry, as a failed call.
        if (!api) throw AppException(QStringLiteral("no device service"));
        auto listing = api->listMyDevices();
        devices = co_await std::move(listing);
    } catch (...) {
        failure = std::current_exception();
    }
    // An answer to a request that a retry replaced is dropped.
    if (!alive || request != m_request) co_return;
    // Both fields are written together: a success leaves the failure null, and a failure leaves
    // the list absent, which is what render() tells the states apart by.
    m_devices = std::move(devices);
    m_failure = failure;
    renderNow();
}

void SyncHistoryPage::render() {
    m_archiveBusy = archiveKeepsSyncBusy(*watch(syncBusyKindProvider));
    m_selectable.clear();
    QWidget* body = nullptr;
    // The failure has to be tested first, since the list is absent after a failure as well and
    // would otherwise read as still loading.
    if (m_failure) {
        body = new ErrorState([this] { reload(); }, {}, icons::kCloudOff);
    } else if (!m_devices) {
        body = new AppLoadingView(24);
    } else {
        const QList<SyncSibling> siblings = syncSiblings(*m_devices, m_e2eeOn, m_selected, nowMs());
        if (siblings.isEmpty()) {
            body = syncEmptyDevices();
        } else {
            body = new QWidget;
            auto* column = new QVBoxLayout(body);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            // The notice sits outside the scroll area here and stays visible while the list
            // scrolls; in the desktop layout it scrolls with the rows.
            if (!m_e2eeOn) {
                auto* noticeBox = new QWidget;
                auto* padded = new QVBoxLayout(noticeBox);
                padded->setContentsMargins(16, 16, 16, 8);
                padded->addWidget(new PlaintextSyncNotice);
                column->addWidget(noticeBox);
            }
            auto* list = new QWidget;
            auto* rows = new QVBoxLayout(list);
            rows->setContentsMargins(0, 0, 0, 0);
            rows->setSpacing(0);
            for (const SyncSibling& sibling : siblings) {
                if (sibling.selectable) m_selectable.append(sibling.device.deviceId);
                // A divider goes before every row but the first, so three siblings give three
                // tiles and two dividers.
                if (rows->count() > 0) rows->addWidget(new SyncIndentedDivider(0, 1));
                const QString id = sibling.device.deviceId;
                rows->addWidget(new SiblingTile(sibling, m_e2eeOn, [this, id] { selectDevice(id); }));
            }
            rows->addStretch(1);
            fillWithPaletteRole(list, &AppPalette::canvas);
            auto* scroll = new QScrollArea;
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            scroll->setWidget(list);
            column->addWidget(scroll, 1);
            auto* buttonBox = new QWidget;
            auto* padded = new QVBoxLayout(buttonBox);
            padded->setContentsMargins(16, 16, 16, 16);
            // The button belongs to the list view alone, so in the loading, error and empty states
            // the page has none and startButton() becomes null once the old body is deleted.
            padded->addWidget(buildStartButton(true));
            column->addWidget(buttonBox);
        }
    }
    // Hidden now and deleted later for the same reason as in replaceSyncBody. That helper inserts
    // at index 0, which on this page would put the body above the app bar, so the new body is
    // appended instead.
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = body;
    m_layout->addWidget(body, 1);
}

void SyncHistoryPage::closeAfterStart() { leave(); }

// Used by the back button and after a successful start alike.
void SyncHistoryPage::leave() {
    // The page stands on the router's stack, above whatever linked to it.
    if (container().isDisposed()) return;
    const std::shared_ptr<AppRouter> router = *container().read(appRouterProvider);
    if (!router) return;
    // With nothing beneath the page to return to, popping is not possible, so the router goes to
    // the chat route instead.
    if (router->canPop()) router->pop();
    else router->go(QStringLiteral("/chat"));
}

}  // namespace ostrel
