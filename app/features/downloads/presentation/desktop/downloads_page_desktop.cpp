/*
 * Shows transfers and downloaded files as a filtered list of cards and carries out the actions on
 * them. render() builds the fixed widgets once, then filters the watched downloads into m_shown
 * and hands them to DownloadFeedModel before resetting the list. The model creates rows and binds
 * a DownloadCard to an entry, and the card picks its texts and buttons from the entry's status.
 * Transfer buttons call the notifier directly, while file actions go back through the page. Work
 * that waits holds a QPointer, because the page can be destroyed meanwhile. DownloadsSeenGate
 * clears the unseen flag while it is visible.
 */
#include "app/features/downloads/presentation/desktop/downloads_page_desktop.h"

#include "app/core/models/viewer_content.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/files/local_file_forwarder.h"
#include "app/core/services/platform/folder_services.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/stickers/sticker_stores.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/app_snack.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/locate_ring.h"
#include "app/core/widgets/sticker_widgets.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/downloads/logic/download_badge_providers.h"
#include "app/features/downloads/logic/download_filter.h"
#include "app/features/downloads/logic/download_locate.h"
#include "app/features/downloads/logic/download_open.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/features/downloads/presentation/shared/collected_stickers.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/virtual_list.h"
#include "app/l10n/app_localizations.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace ostrel {

namespace {

constexpr int kLeadingBox = 36;
/// The sticker badge sits on the box's bottom-right corner and reaches this far beyond it.
constexpr int kBadgeSize = 16;
constexpr int kBadgeOverhang = 3;

/// A click-cursor text action of a card.
class CardTextAction final : public QPushButton {
public:
    CardTextAction(const QString& text, const QString& name, QWidget* parent) : QPushButton(text, parent) {
        setObjectName(name);
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        // Font and colour are set in the theme callback rather than once here, so the button
        // follows the theme in use.
        followTheme(this, [this] {
            const ThemeContext& theme = ThemeContext::instance();
            QFont font = theme.font(AppTextStyles::labelSmall());
            font.setWeight(QFont::DemiBold);
            setFont(font);
            // Starts from the button's own palette so that only the text colour changes. The
            // this-> is needed because the local variable hides the method of the same name.
            QPalette palette = this->palette();
            palette.setColor(QPalette::ButtonText, theme.palette().accent);
            setPalette(palette);
        });
    }
};

/// The leading box: the kind's short label on a tinted square.
class DownloadLeading final : public QWidget {
public:
    explicit DownloadLeading(QWidget* parent) : QWidget(parent) {
        // The widget is 36 + 3 = 39 pixels square, so a 16-pixel badge placed at 39 - 16 = 23 ends
        // at 39, three pixels past the box. Without that extra room the overhang would be cut off,
        // since a child widget cannot paint outside its parent.
        setFixedSize(kLeadingBox + kBadgeOverhang, kLeadingBox + kBadgeOverhang);
        m_badge = new StickerMarkBadge(kBadgeSize, this);
        m_badge->setObjectName(QStringLiteral("downloadStickerBadge"));
        m_badge->setGeometry(width() - kBadgeSize, height() - kBadgeSize, kBadgeSize, kBadgeSize);
        m_badge->hide();
        repaintOnThemeChange(this);
    }
    // Takes up to four characters after the last dot as the label: "report.pdf" gives "PDF" and
    // "a.torrent" gives "TORR". A name without a dot, or with its only dot in front such as
    // ".profile", gives a bullet.
    void setName(const QString& name, bool failed, bool collected) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        m_text = dot > 0 ? name.mid(dot + 1, 4).toUpper() : QStringLiteral("•");
        m_failed = failed;
        m_badge->setVisible(collected);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemeContext& theme = ThemeContext::instance();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_failed ? theme.palette().dangerSoft : theme.palette().accentSoft);
        // Tint and label use the 36-pixel box rather than rect(), which also holds the badge
        // overhang. Centring on rect() would push the label off the middle of the square.
        const QRect box(0, 0, kLeadingBox, kLeadingBox);
        painter.drawRoundedRect(QRectF(box), 8, 8);
        QFont font = theme.font(AppTextStyles::labelSmall());
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(m_failed ? theme.palette().danger : theme.palette().accent);
        // A failed entry shows "!" in place of its label. m_text is kept, so the next setName()
        // without a failure needs no special handling.
        painter.drawText(box, Qt::AlignCenter, m_failed ? QStringLiteral("!") : m_text);
    }

private:
    QString m_text;
    bool m_failed = false;
    StickerMarkBadge* m_badge = nullptr;
};

/// A thin progress bar; indeterminate (a moving segment) without a fraction.
class ThinProgress final : public QWidget {
public:
    explicit ThinProgress(QWidget* parent) : QWidget(parent) {
        setFixedHeight(3);
        repaintOnThemeChange(this);
    }
    void setProgress(std::optional<double> progress) {
        m_progress = progress;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemeContext& theme = ThemeContext::instance();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The clip radius is half the 3-pixel height, which rounds the track and the fill on top
        // of it in one go. With a width of 200 and a fraction of 0.25, the fill covers the first
        // 50 pixels.
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 1.5, 1.5);
        painter.setClipPath(clip);
        painter.fillRect(rect(), theme.palette().surfaceMuted);
        const double fraction = m_progress.value_or(0.3);
        painter.fillRect(QRectF(0, 0, width() * fraction, height()), theme.palette().accent);
    }

private:
    std::optional<double> m_progress;
};

}  // namespace

/// One entry: a transfer (running, paused, failed) or a file of the folder.
class DownloadCard final : public QWidget {
public:
    // Builds the card empty; it describes no entry until bind() runs. The page is passed as the
    // target for actions, not as the parent, and createRow() puts the card into its row.
    explicit DownloadCard(DownloadsPageDesktop* page) : QWidget(nullptr), m_page(page) {
        setObjectName(QStringLiteral("downloadCard"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(12);
        m_leading = new DownloadLeading(this);
        row->addWidget(m_leading, 0, Qt::AlignVCenter);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        m_name = new ElidedLabel(QString(), this);
        m_name->setObjectName(QStringLiteral("downloadName"));
        column->addWidget(m_name);
        m_progress = new ThinProgress(this);
        column->addWidget(m_progress);
        m_meta = new ElidedLabel(QString(), this);
        m_meta->setObjectName(QStringLiteral("downloadMeta"));
        column->addWidget(m_meta);
        row->addLayout(column, 1);
        m_primary = new CardTextAction(QString(), QStringLiteral("downloadPrimaryAction"), this);
        m_secondary = new CardTextAction(QString(), QStringLiteral("downloadSecondaryAction"), this);
        row->addWidget(m_primary, 0, Qt::AlignVCenter);
        row->addWidget(m_secondary, 0, Qt::AlignVCenter);
        connect(m_primary, &QPushButton::clicked, this, [this] { primary(); });
        connect(m_secondary, &QPushButton::clicked, this, [this] { secondary(); });
        // Only what depends on the theme alone is set here. The meta line's colour also depends on
        // the status, so bind() sets it.
        followTheme(this, [this] {
            const ThemeContext& theme = ThemeContext::instance();
            QFont name = theme.font(AppTextStyles::bodyMedium());
            name.setWeight(QFont::Medium);
            m_name->setFont(name);
            m_name->setColor(theme.palette().textPrimary);
            m_meta->setFont(theme.font(AppTextStyles::labelSmall()));
            update();
        });
    }

    // Fills the card from one entry and may run again on the same card with another one. Each
    // text, colour, visibility and cursor that varies by status must therefore be set on every
    // path, or a rebound card would keep traces of its former entry. nowMs is the reference time
    // for the label of a completed file.
    void bind(const DownloadItem& item, qint64 nowMs, bool collected) {
        m_item = item;
        m_collected = collected;
        const AppLocalizations& l10n = activeAppLocalizations();
        const ThemeContext& theme = ThemeContext::instance();
        const bool failed = item.status == DownloadStatus::failed;
        m_leading->setName(item.fileName, failed, collected);
        m_name->setText(item.fileName);
        m_progress->setVisible(item.status == DownloadStatus::downloading || item.status == DownloadStatus::paused);
        m_progress->setProgress(item.progress());
        m_meta->setColor(failed ? theme.palette().danger : theme.palette().textTertiary);
        QString meta;
        switch (item.status) {
        case DownloadStatus::completed: {
            QStringList facts{humanFileSize(item.totalBytes), downloadTimeLabel(item.modifiedAtMs, nowMs)};
            // Drops an empty size or time label before joining, so no separator is left hanging
            // beside a missing fact.
            facts.removeAll(QString());
            meta = facts.join(QStringLiteral(" · "));
            break;
        }
        case DownloadStatus::failed: meta = l10n.downloadsFailed(); break;
        case DownloadStatus::downloading:
        case DownloadStatus::paused: {
            // Without a known total there is no percentage to give, so the line shows only the
            // bytes received, or the "in progress" text when even that label is empty.
            if (item.totalBytes <= 0) {
                meta = humanFileSize(item.receivedBytes);
                if (meta.isEmpty()) meta = l10n.downloadsInProgress();
            } else {
                // Rounds to the nearest whole percent: a progress of 0.426 gives 42.6 and shows as
                // 43%. A missing fraction counts as 0.
                const int percent = int(std::lround(item.progress().value_or(0.0) * 100));
                meta = humanFileSize(item.receivedBytes) + QStringLiteral(" / ") + humanFileSize(item.totalBytes) +
                       QStringLiteral(" · ") + QString::number(percent) + QLatin1Char('%');
            }
            // The paused text goes in front of whichever line was built above, so the amount
            // received stays readable during a pause.
            if (item.status == DownloadStatus::paused) meta = l10n.downloadsPaused() + QStringLiteral(" · ") + meta;
            break;
        }
        }
        m_meta->setText(meta);
        // An empty text hides the button, which is how the cases below say that an action does not
        // apply. Setting the visibility both ways also brings a button back when the card is bound
        // again.
        const auto setAction = [](CardTextAction* button, const QString& text) {
            button->setText(text);
            button->setVisible(!text.isEmpty());
        };
        switch (item.status) {
        case DownloadStatus::downloading:
            setAction(m_primary, l10n.downloadsPause());
            setAction(m_secondary, l10n.downloadsCancel());
            break;
        case DownloadStatus::paused:
            setAction(m_primary, l10n.downloadsResume());
            setAction(m_secondary, l10n.downloadsCancel());
            break;
        case DownloadStatus::failed:
            // Retry is offered only when the entry has a url; otherwise the card leaves just
            // Remove.
            setAction(m_primary, item.url.isEmpty() ? QString() : l10n.commonRetry());
            setAction(m_secondary, l10n.commonRemove());
            break;
        case DownloadStatus::completed:
            setAction(m_primary, QString());
            setAction(m_secondary, QString());
            break;
        }
        // The hand cursor marks completed entries, the ones that react to a double click.
        setCursor(item.status == DownloadStatus::completed ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    const DownloadItem& item() const { return m_item; }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemeContext& theme = ThemeContext::instance();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(m_item.status == DownloadStatus::failed ? theme.palette().danger : theme.palette().border, 0.5));
        painter.setBrush(m_hovered ? theme.palette().inkHover : theme.palette().surface);
        // The half-pixel inset keeps the antialiased border inside the widget, where it would
        // otherwise be partly clipped at the edges.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
    void enterEvent(QEnterEvent*) override {
        // Only a completed entry lights up under the pointer, in line with its hand cursor and
        // double click.
        m_hovered = m_item.status == DownloadStatus::completed;
        update();
    }
    void leaveEvent(QEvent*) override {
        m_hovered = false;
        update();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && m_item.status == DownloadStatus::completed && m_page) m_page->openEntry(m_item);
    }
    // Offers the file actions for a completed entry and passes the menu to the page to show. Other
    // statuses get no menu from the card, as their actions are its two buttons.
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (m_item.status != DownloadStatus::completed || !m_page) return;
        const AppLocalizations& l10n = activeAppLocalizations();
        // The actions run later, when the card may have been bound to another entry or be gone.
        // Each one therefore captures its own copy of the entry and a guarded page pointer, never
        // the card itself.
        const DownloadItem item = m_item;
        QPointer<DownloadsPageDesktop> page = m_page;
        QList<ContextMenuItem> items;
        ContextMenuItem forward;
        forward.label = l10n.commonForward();
        forward.onTap = [page, item] {
            if (page) page->forwardEntry(item);
        };
        items.append(forward);
        ContextMenuItem reveal;
        reveal.label = FinderService::revealLabel(l10n);
        reveal.onTap = [page, item] {
            if (page) page->revealEntry(item);
        };
        items.append(reveal);
        // Only images can be marked as stickers; isCollectedSticker() applies the same test, so a
        // mark on another kind of file would have no effect there.
        if (downloadKindFromName(item.fileName) == DownloadKind::image) {
            ContextMenuItem sticker;
            // The label follows the state given to the last bind(), while the tap itself just
            // toggles the mark.
            sticker.label = m_collected ? l10n.stickerUnmark() : l10n.stickerMark();
            sticker.onTap = [page, item] {
                if (page) page->toggleSticker(item);
            };
            items.append(sticker);
        }
        items.append(ContextMenuItem::separator());
        ContextMenuItem remove;
        remove.label = l10n.commonDelete();
        remove.destructive = true;
        remove.onTap = [page, item] {
            if (page) page->deleteEntry(item);
        };
        items.append(remove);
        m_page->showCardMenu(this, QPointF(event->globalPos()), std::move(items));
    }

private:
    // Maps the first button to the notifier by the status last bound, the same status that chose
    // the button's text. The two switches must stay in step, or a button would do something other
    // than it says.
    void primary() {
        if (!m_page) return;
        DownloadsNotifier& downloads = m_page->downloads();
        switch (m_item.status) {
        case DownloadStatus::downloading: downloads.pause(m_item.id); break;
        case DownloadStatus::paused: downloads.resume(m_item.id); break;
        case DownloadStatus::failed: downloads.retry(m_item.id); break;
        case DownloadStatus::completed: break;
        }
    }
    // Removes a failed entry from the list or cancels a transfer. A completed entry would also
    // reach the cancel branch, but bind() hides the button for it.
    void secondary() {
        if (!m_page) return;
        DownloadsNotifier& downloads = m_page->downloads();
        if (m_item.status == DownloadStatus::failed)
            downloads.dismiss(m_item.id);
        else
            downloads.cancel(m_item.id);
    }

    // Guarded, so a card that outlives the page ignores clicks instead of using a dead pointer.
    QPointer<DownloadsPageDesktop> m_page;
    // A copy of the entry from the last bind(), so the card does not depend on the model's list,
    // which setItems() replaces.
    DownloadItem m_item;
    DownloadLeading* m_leading = nullptr;
    ElidedLabel* m_name = nullptr;
    ThinProgress* m_progress = nullptr;
    ElidedLabel* m_meta = nullptr;
    CardTextAction* m_primary = nullptr;
    CardTextAction* m_secondary = nullptr;
    bool m_hovered = false;
    bool m_collected = false;
};

/// The feed's rows: one card per entry, keyed by its id, centred and at most 640 wide.
class DownloadFeedModel final : public VirtualListModel {
public:
    explicit DownloadFeedModel(DownloadsPageDesktop* page) : m_page(page) {}
    // Only stores the new data; the list is not told about it. The caller must follow with
    // modelReset() on the feed, as render() does.
    void setItems(QList<DownloadItem> items, qint64 nowMs, QStringList collected, DownloadLocateTarget locate) {
        m_items = std::move(items);
        m_nowMs = nowMs;
        m_collected = std::move(collected);
        m_locate = std::move(locate);
    }
    int count() const override { return int(m_items.size()); }
    // The entry's id identifies the row, so it must be unique in the list and stay the same
    // between resets. The index is not checked and must be below count().
    QString key(int index) const override { return m_items[index].id; }
    // Ignores the index, so a new row holds nothing of any entry until bindRow() fills it. Card
    // and flare are stored as properties of the row, which lets bindRow() find them without
    // searching the widget tree.
    QWidget* createRow(int, QWidget* parent) override {
        auto* row = new QWidget(parent);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(16, 6, 16, 6);
        auto* card = new DownloadCard(m_page);
        auto* flare = new LocateFlare(new LocateRingTarget(card, 6.0));
        flare->setMaximumWidth(640);
        layout->addWidget(flare);
        row->setProperty("card", QVariant::fromValue<QObject*>(card));
        row->setProperty("flare", QVariant::fromValue<QObject*>(flare));
        return row;
    }
    void bindRow(QWidget* row, int index) override {
        const DownloadItem& item = m_items[index];
        // The casts are unchecked and rely on createRow() having stored exactly these types under
        // these names. A row without the property yields null and is skipped.
        if (auto* card = static_cast<DownloadCard*>(row->property("card").value<QObject*>()))
            card->bind(item, m_nowMs, isCollectedSticker(item, m_collected));
        // A row of a freshly located file flashes once per request; every other row holds 0.
        if (auto* flare = static_cast<LocateFlare*>(row->property("flare").value<QObject*>()))
            flare->setTick(m_locate.matches(item.id) ? m_locate.seq : 0);
    }

private:
    // A plain pointer is enough here, because the page owns the model through m_model and so
    // outlives it.
    DownloadsPageDesktop* m_page;
    QList<DownloadItem> m_items;
    qint64 m_nowMs = 0;
    QStringList m_collected;
    DownloadLocateTarget m_locate;
};

// Creates the model but no child widgets; those come with the first render().
DownloadsPageDesktop::DownloadsPageDesktop(ProviderContainer& container, QWidget* parent)
    : ConsumerWidget(container, parent), m_model(std::make_unique<DownloadFeedModel>(this)) {
    setObjectName(QStringLiteral("downloadsPage"));
    repaintOnThemeChange(this);
    setAutoFillBackground(true);
}

// The feed is a child widget, which Qt deletes only after the page's own members, m_model among
// them, are gone. Detaching the model first keeps the feed from holding a dangling pointer. m_feed
// is null if the page was never rendered. The destructor is defined here because the header only
// forward-declares DownloadFeedModel, which unique_ptr must see in full to delete.
DownloadsPageDesktop::~DownloadsPageDesktop() {
    if (m_feed) m_feed->setModel(nullptr);
}

void DownloadsPageDesktop::buildChrome() {
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* actions = new QWidget(this);
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(8);
    auto* openDir = new CardTextAction(l10n.downloadsOpenDir(), QStringLiteral("downloadsOpenDir"), actions);
    actionRow->addWidget(openDir);
    QPointer<DownloadsPageDesktop> self(this);
    // The folder in use, which may be one the user picked, not the default one.
    connect(openDir, &QPushButton::clicked, this, [self] {
        if (!self) return;
        // The coroutine takes the page as a parameter, which is copied into its frame. A captured
        // value would live in the temporary lambda object and be gone once the coroutine resumes
        // after its first wait.
        fireAndForget(
            [](QPointer<DownloadsPageDesktop> self) -> QCoro::Task<void> {
                // Without a page or a download service there is no folder to resolve, and the
                // click does nothing.
                DownloadService* service = self ? self->container().read(downloadsProvider).service() : nullptr;
                if (!service) co_return;
                auto resolving = service->downloadDirPath();
                const QString dir = co_await std::move(resolving);
                // The page may have been closed while the path was being resolved, so it is
                // checked again before its container is used.
                if (!self) co_return;
                auto revealing = FinderService(*self->container().read(methodChannelBusProvider)).revealInFinder(dir);
                co_await std::move(revealing);
            }(self),
            QStringLiteral("downloads.open_dir"));
    });
    auto* changeDir = new QPushButton(actions);
    changeDir->setObjectName(QStringLiteral("downloadsChangeDir"));
    changeDir->setFlat(true);
    changeDir->setCursor(Qt::PointingHandCursor);
    changeDir->setToolTip(l10n.downloadsChangeDir());
    changeDir->setAccessibleName(l10n.downloadsChangeDir());
    followTheme(changeDir, [changeDir] {
        changeDir->setIcon(AppIcons::icon(icons::kEdit, ThemeContext::instance().palette().textSecondary));
    });
    connect(changeDir, &QPushButton::clicked, this, [self] {
        if (self) fireAndForget(self->changeFolder(), QStringLiteral("downloads.change_dir"));
    });
    actionRow->addWidget(changeDir);
    layout->addWidget(new DesktopFeedHeader(l10n.downloadsTitle(), actions, this));

    m_filterBar = new QWidget(this);
    auto* filters = new QHBoxLayout(m_filterBar);
    filters->setContentsMargins(0, 12, 0, 12);
    filters->addStretch();
    for (const DownloadCategory category : downloadsPageCategories()) {
        // A button reads "&" as a mnemonic mark ("Audio & video").
        auto* chip = new QPushButton(downloadCategoryLabel(l10n, category).replace(QLatin1Char('&'), QStringLiteral("&&")), m_filterBar);
        // The category number is part of the object name, and render() compares that name to find
        // the selected chip. Both places must use the same pattern.
        chip->setObjectName(QStringLiteral("downloadsFilter%1").arg(int(category)));
        chip->setFlat(true);
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        // A click only writes the chosen category to the provider. render() watches that provider
        // and does the filtering and the chip styling.
        connect(chip, &QPushButton::clicked, this, [self, category] {
            if (self) self->container().set(downloadFilterProvider, category);
        });
        filters->addWidget(chip);
    }
    filters->addStretch();
    layout->addWidget(m_filterBar);

    m_feed = new VirtualList(this);
    m_feed->setObjectName(QStringLiteral("downloadsFeed"));
    m_feed->setModel(m_model.get());
    layout->addWidget(m_feed, 1);
    // Remembers the text m_empty was built with, so render() can tell when the view has to be
    // replaced.
    m_emptyMessage = l10n.downloadsEmpty();
    m_empty = new EmptyState(icons::kFolderOpen, m_emptyMessage, {}, nullptr, this);
    layout->addWidget(m_empty, 1);
    m_built = true;
}

void DownloadsPageDesktop::render() {
    // Must come first, since everything below uses the filter bar, the feed and the empty view.
    if (!m_built) buildChrome();
    const QList<DownloadItem>& items = watch(downloadsProvider).state();
    const DownloadCategory category = *watch(downloadFilterProvider);
    const QStringList collected = watch(collectedStickerMarksProvider).state();
    const DownloadLocateTarget locate = watch(downloadLocateProvider).state();
    m_shown.clear();
    for (const DownloadItem& item : items) {
        // The sticker category depends on the user's marks and the entry's state, so it has its
        // own test; the other categories go by the file name alone.
        const bool shown = category == DownloadCategory::sticker ? isCollectedSticker(item, collected)
                                                                 : categoryMatchesName(category, item.fileName);
        if (shown) m_shown.append(item);
    }
    const AppLocalizations& l10n = activeAppLocalizations();
    // The bar hides only when there are no downloads at all. It stays when the filter matches
    // nothing, or the user could not switch back to another category.
    m_filterBar->setVisible(!items.isEmpty());
    for (QPushButton* chip : m_filterBar->findChildren<QPushButton*>()) {
        const bool selected = chip->objectName() == QStringLiteral("downloadsFilter%1").arg(int(category));
        chip->setChecked(selected);
        QFont font = ThemeContext::instance().font(AppTextStyles::bodySmall());
        font.setWeight(selected ? QFont::DemiBold : QFont::Normal);
        chip->setFont(font);
    }
    const bool empty = m_shown.isEmpty();
    const QString emptyMessage = items.isEmpty() ? l10n.downloadsEmpty() : l10n.downloadsEmptyFiltered();
    // The empty view gets its text at construction, so a new text means a new widget. With
    // downloads present but none matching, the "empty" text gives way to the "filtered" one; while
    // the feed has entries, the old view is left alone because it is hidden.
    if (empty && emptyMessage != m_emptyMessage) {
        delete m_empty;
        m_empty = new EmptyState(icons::kFolderOpen, emptyMessage, {}, nullptr, this);
        static_cast<QVBoxLayout*>(layout())->addWidget(m_empty, 1);
        m_emptyMessage = emptyMessage;
    }
    // Exactly one of the two is visible. Both have stretch 1, so whichever shows takes the space
    // below the filter bar.
    m_feed->setVisible(!empty);
    m_empty->setVisible(empty);
    // The time is read once per render, so all cards measure their time labels from the same
    // moment. The model must hold the new items before the reset below makes the feed ask for
    // them.
    m_model->setItems(m_shown, (*container().read(clockProvider))->nowMs(), collected, locate);
    m_feed->modelReset();
}

DownloadsNotifier& DownloadsPageDesktop::downloads() { return container().read(downloadsProvider); }

void DownloadsPageDesktop::openEntry(const DownloadItem& item) {
    // When the path is empty or no longer names a file, the downloads are refreshed instead of
    // opening anything, so the list can catch up with the disk.
    if (item.localPath.isEmpty() || !QFileInfo(item.localPath).isFile()) {
        fireAndForget(container().read(downloadsProvider).refresh(), QStringLiteral("downloads.refresh"));
        return;
    }
    const bool image = downloadKindFromName(item.fileName) == DownloadKind::image;
    const DownloadFileOpener open = *container().read(downloadFileOpenerProvider);
    // The opener is a callable that may be unset, in which case opening does nothing.
    if (!open) return;
    open(PageContext{this, this}, ViewerContent{.type = image ? ViewerContentType::image : ViewerContentType::file,
                                                .url = QString(),
                                                .localPath = item.localPath,
                                                .name = item.fileName});
}

// Page and entry are passed by value into the coroutine's frame. The caller's reference may be
// gone by the time the deletion finishes, and the name is still needed then.
void DownloadsPageDesktop::deleteEntry(const DownloadItem& item) {
    QPointer<DownloadsPageDesktop> self(this);
    fireAndForget(
        [](QPointer<DownloadsPageDesktop> self, DownloadItem item) -> QCoro::Task<void> {
            if (!self) co_return;
            auto deleting = self->container().read(downloadsProvider).deleteFile(item.localPath);
            co_await std::move(deleting);
            if (self)
                showPageSnack(self->container(), PageContext{self.data(), self.data()},
                              activeAppLocalizations().downloadsDeleted(item.fileName), AppSnackType::success);
        }(self, item),
        QStringLiteral("downloads.delete"));
}

QCoro::Task<void> DownloadsPageDesktop::changeFolder() {
    QPointer<DownloadsPageDesktop> self(this);
    const DownloadsDirService dirs(*container().read(methodChannelBusProvider));
    auto picking = dirs.pickDirectory();
    const std::optional<PickedDownloadDir> picked = co_await std::move(picking);
    // Stops when the user picked nothing, the path is empty, or the page was closed during the
    // picker. Past this line, using this is valid until the next wait.
    if (!picked || picked->path.isEmpty() || !self) co_return;
    const AppLocalizations& l10n = activeAppLocalizations();
    auto asking = showAppChoiceDialog(this, l10n.downloadsMigrateTitle(), l10n.downloadsMigratePrompt(),
                                      {AppDialogOption{.label = l10n.downloadsMigrateKeep(), .value = false},
                                       AppDialogOption{.label = l10n.downloadsMigrateMove(), .value = true, .primary = true}});
    const std::optional<QVariant> move = co_await std::move(asking);
    // No value means the dialog closed without a choice, which drops the whole change: the picked
    // folder is not used. Keeping the files is a real answer with the value false, so it must be
    // told apart from no answer.
    if (!move || !self) co_return;
    auto changing = self->downloads().changeDirectory(picked->path, picked->bookmark, move->toBool());
    co_await std::move(changing);
    if (self)
        showPageSnack(self->container(), PageContext{self.data(), self.data()},
                      activeAppLocalizations().downloadsDirChanged(), AppSnackType::success);
}

// Marks are kept by file name, not by id or path, so entries with the same name share one mark.
// render() watches the marks, which brings the change to the cards.
void DownloadsPageDesktop::toggleSticker(const DownloadItem& item) {
    container().read(collectedStickerMarksProvider).toggle(item.fileName);
}

void DownloadsPageDesktop::showCardMenu(QWidget* card, QPointF globalPosition, QList<ContextMenuItem> items) {
    // The service pointer may be null, and then no menu appears.
    if (const std::shared_ptr<ContextMenuService> menus = *container().read(contextMenuServiceProvider))
        fireAndForget(menus->showDesktopContextMenu(card, globalPosition, std::move(items)), QStringLiteral("downloads.menu"));
}

void DownloadsPageDesktop::revealEntry(const DownloadItem& item) {
    fireAndForget(FinderService(*container().read(methodChannelBusProvider)).revealInFinder(item.localPath),
                  QStringLiteral("downloads.reveal"));
}

void DownloadsPageDesktop::forwardEntry(const DownloadItem& item) {
    // A failed forward leaves the page as it was; the forwarding flow reports its own outcome.
    const LocalFileForwarder forward = *container().read(localFileForwarderProvider);
    // An unset forwarder makes this a no-op.
    if (!forward) return;
    fireAndForget(forward(PageContext{this, QPointer<QObject>(this)}, item.localPath), QStringLiteral("downloads.forward"));
}

DownloadsSeenGate::DownloadsSeenGate(ProviderContainer& container, QWidget* child, QWidget* parent)
    : ConsumerWidget(container, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the child to the layout makes the gate its parent, so the gate also deletes it.
    layout->addWidget(child);
}

void DownloadsSeenGate::render() {
    // Watching the flag brings the gate back each time a download lands while it is shown.
    if (watch(downloadsUnseenProvider).state()) {
        QPointer<DownloadsSeenGate> self(this);
        // Clearing the flag changes the very state this render is watching, so it is put off until
        // the render has returned. Visibility is tested when the task runs: if the gate or one of
        // its ancestors is hidden by then, the flag stays set.
        postMicrotask(this, [self] {
            if (self && self->isVisible()) self->container().read(downloadsUnseenProvider).markSeen();
        });
    }
}

}  // namespace ostrel
