/*
 * Shows the account's devices and a detail page for one of them, from which another device can be
 * removed. The list redraws from myDevicesProvider, and tapping a row pushes a detail page that
 * holds its own copy of the item. The detail page keeps its state in a few fields and replaces its
 * whole body through rebuild() when the encryption setting arrives, the language changes or a
 * removal starts or fails. A successful removal invalidates the provider, which is how the list
 * learns of it, and then closes the detail page.
 */
#include "app/features/settings/presentation/device_pages_desktop.h"

#include "app/core/crypto/e2ee_policy.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/device_providers.h"
#include "app/core/providers/e2ee_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/device/device_services.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/theme/theme_context.h"
#include "app/core/utils/time_labels.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/settings/presentation/settings_labels.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QEvent>
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// The theme callback keeps the style by reference, so pass only styles that outlive the label. The
// role is a pointer to a palette member, which lets the colour be looked up in the current palette
// on each run instead of being fixed at creation.
QLabel* styledLabel(const QString& text, const AppTextStyle& style, QColor AppPalette::*role) {
    auto* label = new QLabel(text);
    followTheme(label, [label, &style, role] {
        label->setFont(ThemeContext::instance().font(style));
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().*role);
        label->setPalette(colours);
    });
    return label;
}

// A missing policy and a failed read both count as off, so the detail page then shows its
// encryption-off text rather than a fingerprint.
QCoro::Task<bool> readE2eeEnabled(ProviderContainer* container) {
    const std::shared_ptr<E2EEPolicy> policy = *container->read(e2eePolicyProvider);
    if (!policy) co_return false;
    try {
        QCoro::Task<bool> reading = policy->isEnabled();
        // Awaited inside the try block, so an exception from the read is caught here and does not
        // reach the page. The local policy pointer keeps the object alive meanwhile.
        co_return co_await std::move(reading);
    } catch (...) {
        co_return false;
    }
}

/// One device of the list: icon, platform (and "(current)"), fingerprint, last active, chevron.
class DeviceRow final : public QAbstractButton {
public:
    DeviceRow(const DeviceListItem& device, std::function<void()> onTap) {
        setObjectName(QStringLiteral("deviceRow"));
        setCursor(Qt::PointingHandCursor);
        const AppLocalizations& l10n = activeAppLocalizations();
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 10, 12, 10);
        row->setSpacing(12);
        auto* icon = new QLabel;
        // Looked up once and captured by value: the callback outlives the device reference, and a
        // theme change affects only the colour.
        const int glyph = devicePlatformIcon(device.platform);
        followTheme(icon, [icon, glyph] {
            icon->setPixmap(AppIcons::pixmap(glyph, 22, ThemeContext::instance().palette().textSecondary,
                                             icon->devicePixelRatioF()));
        });
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(6);
        titleRow->addWidget(styledLabel(devicePlatformLabel(device.platform), AppTextStyles::bodyMedium(),
                                        &AppPalette::textPrimary));
        if (device.isCurrent)
            titleRow->addWidget(styledLabel(l10n.deviceCurrent(), AppTextStyles::bodySmall(), &AppPalette::textTertiary));
        titleRow->addStretch(1);
        column->addLayout(titleRow);
        if (device.ikFingerprint) {
            // Created empty because the text is shortened with the label's own font metrics, which
            // need the label first.
            auto* fingerprint = styledLabel(QString(), AppTextStyles::bodySmall(), &AppPalette::textSecondary);
            fingerprint->setObjectName(QStringLiteral("deviceFingerprint"));
            const QString line = l10n.deviceFingerprintLine(*device.ikFingerprint);
            // A line wider than 360 pixels ends in an ellipsis; the tooltip keeps it whole.
            fingerprint->setText(fingerprint->fontMetrics().elidedText(line, Qt::ElideRight, 360));
            fingerprint->setToolTip(line);
            column->addWidget(fingerprint);
        }
        if (device.lastSeenAtMs)
            column->addWidget(styledLabel(l10n.deviceLastSeenLine(formatLastSeen(*device.lastSeenAtMs)),
                                          AppTextStyles::bodySmall(), &AppPalette::textTertiary));
        // The stretch gives the text column the spare width and holds the chevron at the right
        // edge.
        row->addLayout(column, 1);
        auto* chevron = new QLabel;
        followTheme(chevron, [chevron] {
            chevron->setPixmap(AppIcons::pixmap(icons::kChevronRight, 18, ThemeContext::instance().palette().textTertiary,
                                                chevron->devicePixelRatioF()));
        });
        row->addWidget(chevron);
        connect(this, &QAbstractButton::clicked, this, [onTap] { onTap(); });
    }

protected:
    // QAbstractButton leaves painting to its subclasses. Only the hover fill is drawn here, since
    // the labels are child widgets that paint themselves on top of it.
    void paintEvent(QPaintEvent*) override {
        if (!underMouse()) return;
        QPainter painter(this);
        painter.fillRect(rect(), ThemeContext::instance().palette().hoverFill);
    }
};

}  // namespace

// The comparison is exact and case-sensitive: "ios" gives the phone icon and "linux" the computer,
// while "Linux", an empty string or an unknown name gets the neutral dots.
int devicePlatformIcon(const QString& platform) {
    if (platform == QLatin1String("android") || platform == QLatin1String("ios")) return icons::kSmartphone;
    if (platform == QLatin1String("macos") || platform == QLatin1String("windows") || platform == QLatin1String("linux"))
        return icons::kComputer;
    return icons::kMoreHoriz;
}

// ---- list ----

DeviceListDesktop::DeviceListDesktop(ProviderContainer& container, QWidget* parent) : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("deviceListDesktop"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The view picks among these callbacks according to the value that render() hands it. Retrying
    // only invalidates the provider; the new result arrives through render() again.
    auto* view = new AsyncValueView<QList<DeviceListItem>>({
        .data =
            [this](const QList<DeviceListItem>& devices) -> QWidget* {
                QList<QWidget*> rows;
                for (const DeviceListItem& device : devices) {
                    // Separators go between rows only, so three devices give five widgets and a
                    // single device gives one.
                    if (!rows.isEmpty()) rows.append(new OptionRowSeparator);
                    // The device is copied into the callback, because a tap can come long after
                    // the list passed to this builder is gone.
                    rows.append(new DeviceRow(device, [this, device] { openDevice(device); }));
                }
                return new PanelScaffold(nullptr, {new PanelCard(rows)});
            },
        .isEmpty = [](const QList<DeviceListItem>& devices) { return devices.isEmpty(); },
        .empty = [] { return new EmptyState(icons::kSmartphone, activeAppLocalizations().deviceListEmpty()); },
        .onRetry = [this] { ConsumerWidget::container().invalidate(myDevicesProvider); },
    });
    m_view = view;
    layout->addWidget(view);
}

void DeviceListDesktop::render() {
    // The cast relies on the constructor having stored exactly this view type in m_view, so the
    // two must change together. Using watch() ties the widget to the provider, so a reload brings
    // a new value here.
    static_cast<AsyncValueView<QList<DeviceListItem>>*>(m_view)->setValue(watch(myDevicesProvider));
}

// The result of the detail page is not awaited: after a removal the list is renewed by the
// invalidated provider, not by what the page returns.
void DeviceListDesktop::openDevice(const DeviceListItem& device) {
    ProviderContainer* owner = &container();
    auto* detail = new DeviceDetailDesktop(*owner, device);
    followSheetTitle(detail, [] { return activeAppLocalizations().deviceDetailTitle(); });
    fireAndForget(pushModalSubPage(*owner, PageContext{this, this}, detail,
                                   activeAppLocalizations().deviceDetailTitle()),
                  QStringLiteral("devices.detail"));
}

// ---- detail ----

DeviceDetailDesktop::DeviceDetailDesktop(ProviderContainer& container, DeviceListItem device, QWidget* parent)
    : QWidget(parent), m_container(container), m_device(std::move(device)) {
    setObjectName(QStringLiteral("deviceDetailDesktop"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Needs the layout installed above, because rebuild() adds the body to it. The page is filled
    // at once and built again when readE2ee() has its answer.
    rebuild();
    fireAndForget(readE2ee(), QStringLiteral("devices.readE2ee"));
}

// Lets a suspended readE2ee() or removeDevice() notice that the page is gone.
DeviceDetailDesktop::~DeviceDetailDesktop() { m_alive.kill(); }

void DeviceDetailDesktop::changeEvent(QEvent* event) {
    // The texts are fetched inside rebuild(), so building the body again is enough to translate
    // it.
    if (event->type() == QEvent::LanguageChange) rebuild();
    QWidget::changeEvent(event);
}

QCoro::Task<void> DeviceDetailDesktop::readE2ee() {
    const AliveToken alive = m_alive.token();
    QCoro::Task<bool> reading = readE2eeEnabled(&m_container);
    const bool enabled = co_await std::move(reading);
    // The page may have been closed during the read, so this test must come before the field is
    // written and the body rebuilt.
    if (!alive) co_return;
    m_e2eeOn = enabled;
    rebuild();
}

// Builds a complete new body from the current fields and discards the old one. Nothing is updated
// in place, so a change to m_e2eeOn or m_removing becomes visible only after another call.
void DeviceDetailDesktop::rebuild() {
    const AppLocalizations& l10n = activeAppLocalizations();
    Scheduler& scheduler = **m_container.read(schedulerProvider);
    // The fingerprint needs all three: the setting on, the device registered for encryption, and a
    // value present. With the setting off, a known fingerprint is still replaced by the
    // encryption-off text. The last condition also guards the dereference in the row below.
    const bool showFingerprint = m_e2eeOn && m_device.e2eeRegistered && m_device.ikFingerprint;
    const AppPalette palette = ThemeContext::instance().palette();
    QList<QWidget*> identity{
        new PanelInfoRow(m_container, PanelInfoRowOptions{.label = l10n.deviceId(),
                                                          .value = m_device.deviceId,
                                                          .copyable = true,
                                                          .monospace = true}),
        new OptionRowSeparator,
    };
    auto* fingerprint = new PanelInfoRow(
        m_container, showFingerprint ? PanelInfoRowOptions{.label = l10n.deviceKeyFingerprint(),
                                                           .value = *m_device.ikFingerprint,
                                                           .copyable = true,
                                                           .monospace = true}
                                     : PanelInfoRowOptions{.label = l10n.deviceKeyFingerprint(),
                                                           .value = l10n.deviceEncryptionOff(),
                                                           .valueColour = palette.textTertiary});
    fingerprint->setObjectName(QStringLiteral("deviceKeyFingerprintRow"));
    identity.append(fingerprint);
    QList<QWidget*> children{new PanelCard(identity)};
    // Both times are optional. The separator is added only when a registration row precedes it,
    // and with neither time the card and its gap are left out.
    QList<QWidget*> times;
    if (m_device.registeredAtMs)
        times.append(new PanelInfoRow(m_container, PanelInfoRowOptions{.label = l10n.deviceRegisteredAt(),
                                                                       .value = formatLastSeen(*m_device.registeredAtMs)}));
    if (m_device.lastSeenAtMs) {
        if (!times.isEmpty()) times.append(new OptionRowSeparator);
        times.append(new PanelInfoRow(m_container, PanelInfoRowOptions{.label = l10n.deviceLastActive(),
                                                                       .value = formatLastSeen(*m_device.lastSeenAtMs)}));
    }
    const auto gap = [] {
        auto* spacer = new QWidget;
        spacer->setFixedHeight(20);
        return spacer;
    };
    if (!times.isEmpty()) {
        children.append(gap());
        children.append(new PanelCard(times));
    }
    // The previous row goes away with the old body, so the pointer is cleared first. It stays null
    // for the current device, which gets no remove row.
    m_removeRow = nullptr;
    if (!m_device.isCurrent) {
        auto* remove = new PanelActionRow(scheduler, l10n.deviceRemove(), QString(), icons::kDeleteOutline, true, false,
                                          [this] { fireAndForget(removeDevice(), QStringLiteral("devices.remove")); });
        remove->setObjectName(QStringLiteral("deviceRemoveRow"));
        // The row is new on each rebuild, so its disabled state during a removal has to be derived
        // from m_removing here.
        remove->setEnabled(!m_removing);
        m_removeRow = remove;
        children.append(gap());
        children.append(new PanelCard({remove}));
    }
    auto* body = new PanelScaffold(nullptr, children);
    if (m_body) {
        // A rebuild can happen while an event from the old body is still being handled, so
        // deletion is left to the event loop. Hiding it keeps the two bodies from showing together
        // until then.
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = body;
    layout()->addWidget(body);
}

// Asks for confirmation, sends the request with the row disabled, then either restores the page
// for another try or closes it.
QCoro::Task<void> DeviceDetailDesktop::removeDevice() {
    if (m_removing) co_return;
    const AliveToken alive = m_alive.token();
    ProviderContainer* owner = &m_container;
    const AppLocalizations& l10n = activeAppLocalizations();
    QCoro::Task<bool> asking = showAppConfirmDialog(this, AppConfirmDialogOptions{.title = l10n.deviceRemove(),
                                                                                  .message = l10n.deviceRemoveConfirm(),
                                                                                  .confirmLabel = l10n.commonRemove(),
                                                                                  .destructive = true});
    const bool confirmed = co_await std::move(asking);
    // The dialog can stay open for any length of time, so the page and the container are checked
    // again before either is used.
    if (!confirmed || !alive || owner->isDisposed()) co_return;
    const std::shared_ptr<DeviceApi> api = *owner->read(deviceApiProvider);
    if (!api) co_return;
    m_removing = true;
    rebuild();
    // Copied into the coroutine frame, so the id passed to the request stays valid even if the
    // page is destroyed while it runs.
    const QString deviceId = m_device.deviceId;
    // Remains false if the request throws, whatever the reason. The handler itself does nothing,
    // and the outcome is dealt with once after the alive check.
    bool removed = false;
    try {
        QCoro::Task<void> removing = api->removeDevice(deviceId);
        co_await std::move(removing);
        removed = true;
    } catch (...) {
    }
    if (!alive) co_return;
    m_removing = false;
    if (!removed) {
        // Enables the row again, as m_removing is now false. The success path skips this because
        // the page is about to close.
        rebuild();
        showPageSnack(*owner, PageContext{this, this}, l10n.deviceRemoveFailed(), AppSnackType::error);
        co_return;
    }
    // The order matters: the list is told to reload, the message is shown while this page can
    // still serve as its context, and the pop comes last because the page may not survive it.
    owner->invalidate(myDevicesProvider);
    showPageSnack(*owner, PageContext{this, this}, l10n.deviceRemoved(), AppSnackType::success);
    popModalResult(*owner, this, true);
}

}  // namespace ostrel
