/*
 * Shows how much room the cache and the downloads take and clears cached files, either all at once
 * or by age and kind. The storage page measures both sizes, draws them as rows, and measures again
 * after each successful clear. The custom clean-up view scans the cache into a list, previews from
 * that list what the current choice would free, and scans again after clearing. The slow work runs
 * in coroutines that take an alive token before they first suspend and check it before touching
 * the widget again, since the page or sheet may be closed meanwhile.
 */
#include "app/features/settings/presentation/storage_management_desktop.h"

#include "app/core/network/human_error.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/utils/time_labels.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/features/settings/logic/cache_cleanup_provider.h"
#include "app/features/settings/presentation/settings_labels.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace ostrel {

namespace {

constexpr int kCleanupChoiceHeight = 56;

/// The dialog's sizes: the shared file size text, "0 B" for nothing.
QString storageCleanupSizeText(qint64 bytes) { return bytes <= 0 ? QStringLiteral("0 B") : formatFileSize(bytes); }

// Asks the service for its current folder first, then sums that folder on a thread pool thread, so
// the awaiting widget stays responsive. Without a service the size is 0, which the page shows as
// "0 B" and not as still calculating.
QCoro::Task<qint64> storageDownloadsBytes(std::shared_ptr<DownloadService> downloads) {
    if (!downloads) co_return 0;
    QCoro::Task<QString> locating = downloads->currentDirPath();
    const QString dir = co_await std::move(locating);
    QFuture<qint64> measuring = QtConcurrent::run(&CacheCleanupService::folderSize, dir);
    const qint64 bytes = co_await measuring;
    co_return bytes;
}

QCoro::Task<qint64> storageCacheBytes(std::shared_ptr<CacheCleanupService> service) {
    if (!service) co_return 0;
    QCoro::Task<qint64> measuring = service->measure();
    const qint64 bytes = co_await std::move(measuring);
    co_return bytes;
}

/// A row of the storage card: a title, its size, and an optional trailing button.
QWidget* storageSizeRow(const QString& title, const QString& value, QWidget* trailing, const QString& name) {
    auto* row = new QWidget;
    row->setObjectName(name);
    row->setMinimumHeight(52);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(12);
    // The stretch of 1 gives the title all spare width, which pushes the size and the button to
    // the right edge.
    layout->addWidget(settingsLabel(title, AppTextStyles::bodyLarge(), &AppPalette::textPrimary), 1);
    QLabel* size = settingsLabel(value, AppTextStyles::bodyMedium(), &AppPalette::textSecondary);
    // The name of the size label is derived from the row's, so "storageCacheRow" holds a
    // "storageCacheRowValue".
    size->setObjectName(name + QStringLiteral("Value"));
    size->setWordWrap(false);
    layout->addWidget(size);
    if (trailing) layout->addWidget(trailing);
    return row;
}

}  // namespace

// Divides by 1024 until the value drops below 1024 or the unit is TB: 1536 bytes become "1.5 KB"
// and 153600 become "150 KB", without a decimal because 150 is not below 100. Zero and negative
// counts both read "0 B".
QString storageSizeLabel(qint64 bytes) {
    if (bytes < 1024) return QString::number(std::max<qint64>(bytes, 0)) + QStringLiteral(" B");
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1024;
    int unit = 0;
    // The limit of 3 keeps the index on "TB", the last unit, so larger sizes simply show a higher
    // TB number.
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    const QString number = value < 100 ? QString::number(value, 'f', 1) : QString::number(value, 'f', 0);
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

// ---- storage page ----

StorageManagementDesktop::StorageManagementDesktop(ProviderContainer& container, QWidget* parent)
    : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("storageManagementDesktop"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Measuring starts with the page; until it ends both sizes are empty, which render() shows as
    // the calculating text.
    fireAndForget(measure(), QStringLiteral("storage.measure"));
}

// Tells coroutines still waiting that the page is gone, so they return at their next check instead
// of using its members.
StorageManagementDesktop::~StorageManagementDesktop() { m_alive.kill(); }

// Reads both sizes into locals and publishes them together, so the page never mixes a new cache
// size with an old downloads size. Earlier sizes stay on screen while a later measurement runs.
QCoro::Task<void> StorageManagementDesktop::measure() {
    const AliveToken alive = m_alive.token();
    std::shared_ptr<CacheCleanupService> service = *container().read(cacheCleanupServiceProvider);
    std::shared_ptr<DownloadService> downloads = *container().read(downloadServiceProvider);
    // Both sizes are measured at the same time.
    QCoro::Task<qint64> cache = storageCacheBytes(service);
    // A QCoro task starts running when it is called, not when it is awaited. Creating this one
    // before the first co_await is what lets the two measurements overlap.
    QCoro::Task<qint64> downloadsTask = storageDownloadsBytes(downloads);
    qint64 cacheBytes = 0;
    qint64 downloadsBytes = 0;
    // Each size has its own try block, so when one measurement fails its size stays 0 and the
    // other is still shown.
    try {
        cacheBytes = co_await std::move(cache);
    } catch (...) {
    }
    try {
        downloadsBytes = co_await std::move(downloadsTask);
    } catch (...) {
    }
    if (!alive) co_return;
    m_cacheBytes = cacheBytes;
    m_downloadsBytes = downloadsBytes;
    renderNow();
    Q_EMIT measured();
}

// Builds a whole new body from the current sizes and the clearing flag, then swaps it for the old
// one. It relies on the layout made in the constructor.
void StorageManagementDesktop::render() {
    const AppLocalizations& l10n = activeAppLocalizations();
    Scheduler& scheduler = **container().read(schedulerProvider);
    auto* clear = AppButton::dangerTinted(
        l10n.storageClear(), [this] { fireAndForget(clearCache(), QStringLiteral("storage.clear")); },
        AppButtonOptions{.loading = m_clearing});
    clear->setObjectName(QStringLiteral("storageClearButton"));
    const auto sizeText = [&l10n](std::optional<qint64> bytes) {
        return bytes ? storageSizeLabel(*bytes) : l10n.storageCalculating();
    };
    QWidget* cache = storageSizeRow(l10n.storageCache(), sizeText(m_cacheBytes), clear, QStringLiteral("storageCacheRow"));
    QWidget* downloads =
        storageSizeRow(l10n.meDownloads(), sizeText(m_downloadsBytes), nullptr, QStringLiteral("storageDownloadsRow"));
    ProviderContainer* owner = &container();
    auto* custom = new PanelActionRow(scheduler, l10n.storageCustomCleanup(), l10n.storageCleanupSubtitle(), icons::kDeleteOutline,
                                      false, true, [this, owner] {
                                          // The sheet can outlast this page, so the callback holds
                                          // a guarded pointer and skips measuring once the page
                                          // has been destroyed.
                                          QPointer<StorageManagementDesktop> page = this;
                                          fireAndForget(showCacheCleanupDialog(*owner, this,
                                                                               [page] {
                                                                                   if (page)
                                                                                       fireAndForget(page->measure(),
                                                                                                     QStringLiteral("storage.measure"));
                                                                               }),
                                                        QStringLiteral("storage.custom"));
                                      });
    custom->setObjectName(QStringLiteral("storageCustomRow"));
    auto* body = new PanelScaffold(new PanelHeader(l10n.settingsStorage()),
                                   {new PanelCard({cache, new OptionRowSeparator, downloads, new OptionRowSeparator, custom}),
                                    settingsGap(20), new PanelFootNote(l10n.storageFootnoteDesktop())});
    // The old body is hidden at once so that the two are not seen together, but deleted later,
    // because a redraw may start from a handler of a button inside it.
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = body;
    layout()->addWidget(body);
}

// Asking does not set m_clearing; clearConfirmed() sets it and checks it again, so of two
// confirmed questions the second does nothing while the first is still clearing.
QCoro::Task<void> StorageManagementDesktop::clearCache() {
    if (m_clearing) co_return;
    const AliveToken alive = m_alive.token();
    const AppLocalizations& l10n = activeAppLocalizations();
    QCoro::Task<bool> asking = showAppConfirmDialog(this, AppConfirmDialogOptions{.title = l10n.storageClearCache(),
                                                                                   .message = l10n.storageClearCacheConfirm(),
                                                                                   .confirmLabel = l10n.storageClear(),
                                                                                   .destructive = true});
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !alive) co_return;
    QCoro::Task<void> clearing = clearConfirmed();
    co_await std::move(clearing);
}

// Sets the flag, clears, then redraws with the flag reset before it reports the outcome. When a
// clear is already running or there is no service, it returns without a message.
QCoro::Task<void> StorageManagementDesktop::clearConfirmed() {
    if (m_clearing) co_return;
    const AliveToken alive = m_alive.token();
    ProviderContainer* owner = &container();
    std::shared_ptr<CacheCleanupService> service = *owner->read(cacheCleanupServiceProvider);
    if (!service) co_return;
    m_clearing = true;
    renderNow();
    std::optional<qint64> freed;
    // The exception is kept rather than handled in the catch block, so success and failure share
    // the alive check and the flag reset below. When it is empty, `freed` holds a value and may be
    // dereferenced.
    std::exception_ptr failure;
    try {
        QCoro::Task<qint64> clearing = service->clearAll();
        freed = co_await std::move(clearing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return;
    m_clearing = false;
    renderNow();
    const AppLocalizations& l10n = activeAppLocalizations();
    if (failure) {
        showPageSnack(*owner, PageContext{this, this}, l10n.storageClearFailed(humanError(failure, l10n)),
                      AppSnackType::error);
        co_return;
    }
    // The sizes are refreshed before the success message appears. This suspends again, so the
    // token needs another check afterwards.
    QCoro::Task<void> measuring = measure();
    co_await std::move(measuring);
    if (!alive) co_return;
    showPageSnack(*owner, PageContext{this, this}, l10n.storageCleanupCleared(storageCleanupSizeText(*freed)),
                  AppSnackType::success);
}

// ---- custom clean-up ----

CacheCleanupView::CacheCleanupView(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("cacheCleanupView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 12, 20, 20);
    layout->setSpacing(10);
    // The controls must exist before rescan() is called, because it runs refreshButton() straight
    // away and that uses m_clear.
    build();
    followSheetTitle(this, [] { return activeAppLocalizations().storageCustomCleanup(); });
    fireAndForget(rescan(), QStringLiteral("cleanup.scan"));
}

void CacheCleanupView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        build();
        // build() makes a fresh button with the "nothing" text and no handler; this restores its
        // size, loading state and action.
        refreshButton();
    }
    QWidget::changeEvent(event);
}

// Serves both the first build and each language change. The selected age and kind survive because
// they live in m_age and m_category and are passed to the new controls.
void CacheCleanupView::build() {
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    // takeAt() hands over the layout item but not its widget, so the two are disposed of
    // separately. Spacings and the stretch have no widget.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }

    layout->addWidget(new PanelSectionTitle(l10n.storageCleanupAge()));
    m_ageChoice = new TriStateSegmented(
        {{int(CacheAge::day), l10n.storageCleanupAgeDay()},
         {int(CacheAge::week), l10n.storageCleanupAgeWeek()},
         {int(CacheAge::month), l10n.storageCleanupAgeMonth()},
         {int(CacheAge::halfYear), l10n.storageCleanupAgeHalfYear()}},
        int(m_age), [this](const QVariant& value) { setAge(CacheAge(value.toInt())); });
    m_ageChoice->setObjectName(QStringLiteral("cacheCleanupAge"));
    // The compact sheet leaves each choice too narrow for its words on one line.
    m_ageChoice->setFixedHeight(kCleanupChoiceHeight);
    layout->addWidget(m_ageChoice);

    layout->addWidget(new PanelSectionTitle(l10n.profileType()));
    m_categoryChoice = new TriStateSegmented(
        {{int(CacheCategory::all), l10n.storageCleanupCatAll()},
         {int(CacheCategory::attachments), l10n.storageCleanupCatAttachments()},
         {int(CacheCategory::video), l10n.storageCleanupCatVideo()},
         {int(CacheCategory::large), l10n.storageCleanupCatLarge()}},
        int(m_category), [this](const QVariant& value) { setCategory(CacheCategory(value.toInt())); });
    m_categoryChoice->setObjectName(QStringLiteral("cacheCleanupCategory"));
    m_categoryChoice->setFixedHeight(kCleanupChoiceHeight);
    layout->addWidget(m_categoryChoice);

    layout->addSpacing(8);
    m_clear = new AppButton(l10n.storageCleanupNothing(), {}, AppButtonKind::danger, AppButtonSize::large);
    m_clear->setObjectName(QStringLiteral("cacheCleanupClear"));
    m_clear->setFullWidth(true);
    layout->addWidget(m_clear);
    QLabel* tip = settingsLabel(l10n.storageCleanupTip(), AppTextStyles::bodySmall(), &AppPalette::textSecondary);
    tip->setObjectName(QStringLiteral("cacheCleanupTip"));
    layout->addWidget(tip);
    layout->addStretch(1);
}

CacheCleanupView::~CacheCleanupView() { m_alive.kill(); }

// Also moves the selection in the control, so a call from code shows the same choice as a click,
// then updates the previewed size.
void CacheCleanupView::setAge(CacheAge age) {
    m_age = age;
    m_ageChoice->setSelected(int(age));
    refreshButton();
}

void CacheCleanupView::setCategory(CacheCategory category) {
    m_category = category;
    m_categoryChoice->setSelected(int(category));
    refreshButton();
}

// Works on the entries of the last finished scan, with ages counted from the current time.
qint64 CacheCleanupView::previewBytes() const {
    const std::shared_ptr<const Clock> clock = *m_container.read(clockProvider);
    return CacheCleanupService::previewBytes(m_entries, m_age, m_category, clock->nowMs());
}

// Derives text, loading state and action from the current state. The button gets a handler only
// when there is something to free and neither a scan nor a clear is running; an empty handler
// replaces it otherwise. While scanning, the size counts as 0 because the entries may be out of
// date.
void CacheCleanupView::refreshButton() {
    const AppLocalizations& l10n = activeAppLocalizations();
    const qint64 bytes = m_scanning ? 0 : previewBytes();
    m_clear->setText(bytes > 0 ? l10n.storageCleanupClearWithSize(storageCleanupSizeText(bytes)) : l10n.storageCleanupNothing());
    m_clear->setLoading(m_clearing);
    if (bytes > 0 && !m_scanning && !m_clearing)
        m_clear->setOnPressed([this] { fireAndForget(clearSelected(), QStringLiteral("cleanup.clear")); });
    else
        m_clear->setOnPressed({});
}

// A missing service or a failed scan ends with an empty list, so the button then reports nothing
// to clear and no error is shown.
QCoro::Task<void> CacheCleanupView::rescan() {
    const AliveToken alive = m_alive.token();
    std::shared_ptr<CacheCleanupService> service = *m_container.read(cacheCleanupServiceProvider);
    m_scanning = true;
    refreshButton();
    QList<CacheFileEntry> entries;
    try {
        if (service) {
            QCoro::Task<QList<CacheFileEntry>> scanning = service->scan();
            entries = co_await std::move(scanning);
        }
    } catch (...) {
    }
    if (!alive) co_return;
    m_entries = std::move(entries);
    m_scanning = false;
    refreshButton();
    Q_EMIT scanned();
}

// The confirmation names the size previewed at the moment of asking.
QCoro::Task<void> CacheCleanupView::clearSelected() {
    if (m_clearing || m_scanning) co_return;
    const AliveToken alive = m_alive.token();
    const AppLocalizations& l10n = activeAppLocalizations();
    QCoro::Task<bool> asking = showAppConfirmDialog(
        this, AppConfirmDialogOptions{.title = l10n.storageCustomCleanup(),
                                      .message = l10n.storageCleanupConfirm(storageCleanupSizeText(previewBytes())),
                                      .confirmLabel = l10n.storageClear(),
                                      .destructive = true});
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !alive) co_return;
    QCoro::Task<std::optional<qint64>> clearing = clearConfirmed();
    co_await std::move(clearing);
}

// Returns nothing when busy, without a service, or after an error. If the view is destroyed during
// the clear, the result is still returned but no member is touched.
QCoro::Task<std::optional<qint64>> CacheCleanupView::clearConfirmed() {
    if (m_clearing || m_scanning) co_return std::nullopt;
    const AliveToken alive = m_alive.token();
    ProviderContainer* owner = &m_container;
    std::shared_ptr<CacheCleanupService> service = *owner->read(cacheCleanupServiceProvider);
    if (!service) co_return std::nullopt;
    const qint64 now = (*owner->read(clockProvider))->nowMs();
    m_clearing = true;
    refreshButton();
    std::optional<qint64> freed;
    std::exception_ptr failure;
    try {
        QCoro::Task<qint64> clearing = service->clear(m_entries, m_age, m_category, now);
        freed = co_await std::move(clearing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return freed;
    m_clearing = false;
    const AppLocalizations& l10n = activeAppLocalizations();
    // No new scan follows a failure, so the button is refreshed here and the old entries stay for
    // another try.
    if (failure) {
        refreshButton();
        showPageSnack(*owner, PageContext{this, this}, l10n.storageClearFailed(humanError(failure, l10n)),
                      AppSnackType::error);
        co_return std::nullopt;
    }
    // rescan() sets m_scanning and refreshes the button before it first suspends, so the button
    // gains no handler between the clear and the scan.
    QCoro::Task<void> scanning = rescan();
    co_await std::move(scanning);
    if (!alive) co_return freed;
    // Emitted once the new entries are in place, so a listener finds the view up to date.
    Q_EMIT cleared(*freed);
    showPageSnack(*owner, PageContext{this, this}, l10n.storageCleanupCleared(storageCleanupSizeText(*freed)),
                  AppSnackType::success);
    co_return freed;
}

QCoro::Task<void> showCacheCleanupDialog(ProviderContainer& container, QWidget* context, std::function<void()> onCleared) {
    auto* view = new CacheCleanupView(container);
    // `cleared` is not emitted after a failed clear, so `onCleared` does not run then.
    if (onCleared) QObject::connect(view, &CacheCleanupView::cleared, view, [onCleared](qint64) { onCleared(); });
    QCoro::Task<QVariant> showing = pushAsModal(container, context, view, activeAppLocalizations().storageCustomCleanup(),
                                                DesktopModalSize::compact, true);
    co_await std::move(showing);
}

}  // namespace ostrel
