/*
 * Loads, lays out and paints a moment's pictures, lists its file attachments, and runs the forward
 * and download actions of their menu. The grid resolves its links once and gives each picture a
 * slot that holds its pixmap; show and resize events request pixmaps, and hiding releases them. A
 * single picture first needs the natural size from its file header, because that decides both its
 * height and its decode width. Clicks open the file viewer and right-clicks the menu, whose
 * actions run as coroutines that check their window again after each transfer and report through
 * snacks.
 */
#include "app/features/moments/presentation/moment_media.h"

#include "app/core/network/human_error.h"
#include "app/core/network/service_endpoints.h"
#include "app/core/providers/image_cache_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/files/file_cache.h"
#include "app/core/services/files/local_file_forwarder.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/app_snack.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/file_type_icon.h"
#include "app/core/widgets/tap_tolerant_region.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/downloads/data/download_transfer.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/features/moments/presentation/moment_format.h"
#include "app/features/viewer/logic/file_viewer.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/widgets/image_cache.h"
#include "app/l10n/app_localizations.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <qcoro/qcorofuture.h>

namespace ostrel {

namespace {

// Waits for the cache, hands the pixmap to settle, then runs onReady and repaints the owner. The
// slot and the owner can each be destroyed during the wait, so both are checked before settle,
// which captures the slot, is called. A null pixmap counts as a failure. onReady and the repaint
// also follow a result that settle drops as outdated.
QCoro::Task<void> loadMomentPicture(MomentPictureSlot* self, AliveToken alive, std::shared_ptr<ImageCache> cache,
                                    ImageRequest request, QPointer<QWidget> owner, std::function<void()> onReady,
                                    std::function<void(QPixmap, bool)> settle) {
    auto loading = cache->load(std::move(request));
    const QPixmap pixmap = co_await std::move(loading);
    if (!alive || !owner) co_return;
    settle(pixmap, pixmap.isNull());
    if (onReady) onReady();
    owner->update();
}

/// The pixel size its header declares, read without decoding; empty when it cannot be read.
QSize pictureHeaderSize(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // size() gives the stored dimensions, before the orientation flag is applied. A photo stored
    // as 4000 by 3000 with a quarter turn is shown as 3000 by 4000, so the sides are swapped. The
    // 270-degree value contains the same bit, so this one test covers both turns.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
    return size;
}

// A missing cache, a failed fetch and an unreadable header all end as an empty size, so the caller
// has one failure case to handle. The header is read on a pool thread to keep file access off the
// UI thread.
QCoro::Task<QSize> naturalPictureSize(std::shared_ptr<FileCache> files, QString url) {
    if (!files) co_return QSize();
    try {
        auto fetching = files->localFileFor(url, 16LL * 1024 * 1024);
        const QString path = co_await std::move(fetching);
        QFuture<QSize> reading = QtConcurrent::run(&pictureHeaderSize, path);
        co_return co_await reading;
    } catch (...) {
        co_return QSize();
    }
}

// Transfers can outlast the tile or row they were started from, so messages and forwarding are
// tied to the window around it.
QWidget* momentContext(QWidget* widget) { return widget ? widget->window() : nullptr; }

// Drops the message when the container is disposed, the window is gone or there is no snack
// service, so callers report without checking first.
void momentSnack(ProviderContainer& container, QWidget* context, const QString& text, AppSnackType type) {
    if (container.isDisposed() || !context) return;
    if (const std::shared_ptr<AppSnackService> snacks = *container.read(appSnackServiceProvider))
        snacks->showAppSnack(context, text, type);
}

QCoro::Task<QString> fetchMomentMedia(ProviderContainer* container, QString url, QString name) {
    DownloadsNotifier& downloads = container->read(downloadsProvider);
    // The folder may already hold the name: the download settles on a name of its own.
    auto downloading = downloads.download(url, name);
    // This path tells where the file really ended up; forwardMedia relies on it rather than on the
    // requested name.
    co_return co_await std::move(downloading);
}

// Runs one download and reports how it ended. The strings and the window pointer are taken by
// value because the coroutine outlives the call that started it. The success message shows the
// requested name, even if the file was stored under another.
QCoro::Task<void> downloadMedia(ProviderContainer* container, QPointer<QWidget> context, QString url, QString name) {
    try {
        auto fetching = fetchMomentMedia(container, url, name);
        co_await std::move(fetching);
        momentSnack(*container, context, activeAppLocalizations().viewerDownloaded(name), AppSnackType::success);
    } catch (const TransferStopped&) {
        // Paused or cancelled in Files, which shows it.
    } catch (...) {
        momentSnack(*container, context, activeAppLocalizations().viewerDownloadFailed(humanError(std::current_exception())),
                    AppSnackType::error);
    }
}

// Downloads the media first, because the forwarder takes a local path. A failed fetch is reported
// here; a stopped transfer, a window closed meanwhile or a missing forwarder ends the action
// silently.
QCoro::Task<void> forwardMedia(ProviderContainer* container, QPointer<QWidget> context, QString url, QString name) {
    QString path;
    try {
        auto fetching = fetchMomentMedia(container, url, name);
        path = co_await std::move(fetching);
    } catch (const TransferStopped&) {
        co_return;
    } catch (...) {
        momentSnack(*container, context,
                    activeAppLocalizations().momentsFetchMediaFailed(humanError(std::current_exception())),
                    AppSnackType::error);
        co_return;
    }
    const LocalFileForwarder forward = *container->read(localFileForwarderProvider);
    if (!context || !forward) co_return;
    auto forwarding = forward(PageContext{context.data(), QPointer<QObject>(context.data())}, path);
    co_await std::move(forwarding);
}

}  // namespace

// ---- picture slot -------------------------------------------------------------------------------

void MomentPictureSlot::request(QWidget* owner, ProviderContainer& container, const ImageRequest& request,
                                std::function<void()> onReady) {
    // The key joins link, decode size and fit, so the same picture at another width is a new
    // request.
    const QString key = request.url + QLatin1Char('@') + QString::number(request.decodePx) + QLatin1Char('/') +
                        QString::number(int(request.fit));
    // Repeating a request is free, which lets show and resize events ask without checking. This
    // also holds after a failure: the same key is not tried again until clear() is called.
    if (key == m_key && m_status != Status::none) return;
    m_key = key;
    // Marks earlier loads as outdated. Their settle callback compares the number it captured with
    // this one and leaves the newer state alone.
    ++m_generation;
    const std::shared_ptr<ImageCache> cache = container.isDisposed() ? nullptr : *container.read(imageCacheProvider);
    if (!cache || request.url.isEmpty()) {
        m_status = Status::failed;
        return;
    }
    // A cached picture is ready on return; on this path neither onReady nor a repaint of the owner
    // follows.
    if (const std::optional<QPixmap> cached = cache->cached(request)) {
        m_pixmap = *cached;
        m_status = Status::ready;
        return;
    }
    // An earlier pixmap stays visible with its status while the new one loads, so resizing a card
    // stretches the current picture instead of showing the empty tile.
    m_status = m_pixmap.isNull() ? Status::loading : m_status;
    const quint64 generation = m_generation;
    fireAndForget(loadMomentPicture(this, m_alive.token(), cache, request, owner, std::move(onReady),
                                    [this, generation](QPixmap pixmap, bool failed) {
                                        if (m_generation != generation) return;
                                        m_pixmap = std::move(pixmap);
                                        m_status = failed ? Status::failed : Status::ready;
                                    }),
                  QStringLiteral("moment picture"));
}

void MomentPictureSlot::clear() {
    // Without this step a load still in flight would put its pixmap back after the clear.
    ++m_generation;
    m_key.clear();
    m_pixmap = QPixmap();
    m_status = Status::none;
}

// ---- image grid ---------------------------------------------------------------------------------

MomentImageGrid::MomentImageGrid(ProviderContainer& container, QStringList imageUrls, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("momentImageGrid"));
    for (const QString& url : imageUrls) {
        // Links and slots are filled together, so an index means the same picture in both lists.
        m_urls.append(Env::resolveFileUrl(url));
        m_slots.push_back(std::make_unique<MomentPictureSlot>());
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setCursor(Qt::PointingHandCursor);
    followTheme(this, [this] { update(); });
    // A lone picture takes its shape from the file, so its header is read before a pixmap is
    // requested. Several pictures use fixed tiles and skip this.
    if (m_urls.size() == 1) {
        QPointer<MomentImageGrid> self(this);
        const std::shared_ptr<FileCache> files = container.isDisposed() ? nullptr : *container.read(fileCacheProvider);
        // The lambda captures nothing and takes its data as parameters, because parameters are
        // kept in the coroutine's frame. Captures would live in the closure object, a temporary
        // that is gone when the coroutine resumes.
        fireAndForget(
            [](QPointer<MomentImageGrid> self, std::shared_ptr<FileCache> files, QString url) -> QCoro::Task<void> {
                auto reading = naturalPictureSize(std::move(files), std::move(url));
                const QSize size = co_await std::move(reading);
                if (!self) co_return;
                if (size.isEmpty()) {
                    // An empty link makes the slot fail at once without loading. The geometry and
                    // painting code then use the broken-picture tile.
                    self->m_slots[0]->request(self, self->m_container, ImageRequest{}, nullptr);
                    self->update();
                    co_return;
                }
                // Earlier show and resize events requested nothing, as this size was still empty.
                // The layout must hear of the new proportions, and the picture is requested
                // explicitly because the widget's size may stay the same and bring no resize
                // event.
                self->m_naturalSize = size;
                self->updateGeometry();
                self->requestPictures();
            }(self, files, m_urls[0]),
            QStringLiteral("moment picture size"));
    }
}

// Fits a single picture to the full width, enlarging a small one too, and then limits the height
// with the ratio kept. At width 600, a 1200 by 800 picture has ratio 1.5 and gives 600 by 400; if
// the limit is lower, the height becomes the limit and the width is recomputed from it. Until the
// natural size is known, a square holds the place.
QSize MomentImageGrid::singleSize(int width) const {
    if (m_naturalSize.isEmpty()) {
        const int side = std::min(width, kMaxSingleHeight);
        return {side, side};
    }
    const double ratio = double(m_naturalSize.width()) / double(m_naturalSize.height());
    int w = width;
    int h = int(std::round(w / ratio));
    if (h > kMaxSingleHeight) {
        h = kMaxSingleHeight;
        w = int(std::round(h * ratio));
    }
    // An extreme shape can round to nothing: ratio 2000 at width 600 gives a height of 0.3, which
    // becomes 0 and is raised to 1 here.
    return {std::max(1, w), std::max(1, h)};
}

// Must use the same rules as tileRect, both for the failed picture's 3/4 height and for the tiles
// per row; otherwise tiles would fall outside the height the layout reserved.
int MomentImageGrid::heightForWidth(int width) const {
    if (m_urls.isEmpty()) return 0;
    if (m_urls.size() == 1) {
        if (m_slots[0]->status() == MomentPictureSlot::Status::failed) return width * 3 / 4;
        return singleSize(width).height();
    }
    // The last tile in a row has no gap after it, so one gap is added to the width before
    // dividing. If a tile were 100 and a gap 10, width 320 would give 330 / 110 = 3. The minimum
    // of 1 keeps a narrow widget from causing a division by zero below.
    const int perRow = std::max(1, (width + kThumbnailGap) / (kThumbnail + kThumbnailGap));
    // Rounds up: 7 pictures at 3 per row give (7 + 2) / 3 = 3 rows.
    const int rows = int((m_urls.size() + perRow - 1) / perRow);
    return rows * kThumbnail + (rows - 1) * kThumbnailGap;
}

QSize MomentImageGrid::sizeHint() const { return {400, heightForWidth(400)}; }

QRect MomentImageGrid::tileRect(int index) const {
    if (index < 0 || index >= m_urls.size()) return {};
    if (m_urls.size() == 1) {
        if (m_slots[0]->status() == MomentPictureSlot::Status::failed) return {0, 0, width(), width() * 3 / 4};
        const QSize size = singleSize(width());
        return {0, 0, size.width(), size.height()};
    }
    const int perRow = std::max(1, (width() + kThumbnailGap) / (kThumbnail + kThumbnailGap));
    // Tiles fill row by row: at 3 per row, index 4 lands in row 1, column 1, both counted from 0.
    const int row = index / perRow;
    const int column = index % perRow;
    return {column * (kThumbnail + kThumbnailGap), row * (kThumbnail + kThumbnailGap), kThumbnail, kThumbnail};
}

void MomentImageGrid::requestPictures() {
    // Without a width there is no size to decode for; the next resize event asks again.
    if (width() <= 0) return;
    const double dpr = devicePixelRatioF();
    if (m_urls.size() == 1) {
        if (m_naturalSize.isEmpty()) return;
        // Decoded at the width shown: a 4000 px photo in a 600 px card is not kept at 4000 px.
        const QSize shown = singleSize(width());
        // Logical width times the screen's pixel ratio, rounded up so the pixmap is not a pixel
        // short: 301 at 1.25 is 376.25 and asks for 377.
        m_slots[0]->request(this, m_container, ImageRequest{m_urls[0], int(std::ceil(shown.width() * dpr)),
                                                            ImageRequest::Fit::width, {}},
                            nullptr);
        return;
    }
    // Tile size does not depend on the widget's width, so on a plain resize these repeats stop at
    // the slot's key check.
    for (int i = 0; i < m_urls.size(); ++i)
        m_slots[size_t(i)]->request(this, m_container, ImageRequest::cover(m_urls[i], dpr, kThumbnail), nullptr);
}

void MomentImageGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    requestPictures();
}

void MomentImageGrid::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    requestPictures();
}

// A card kept aside by the list, off screen, holds no decoded picture.
void MomentImageGrid::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    for (const auto& slot : m_slots) {
        // A failed slot keeps its state, so the card's height stays the same and the picture is
        // not requested again each time the card is shown.
        if (slot->status() != MomentPictureSlot::Status::failed) slot->clear();
    }
}

void MomentImageGrid::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const AppPalette palette = ThemeContext::instance().palette();
    for (int i = 0; i < m_urls.size(); ++i) {
        const QRect rect = tileRect(i);
        QPainterPath clip;
        clip.addRoundedRect(rect, m_urls.size() == 1 ? 8 : 6, m_urls.size() == 1 ? 8 : 6);
        painter.save();
        painter.setClipPath(clip);
        // Stays visible while a picture loads, and behind its transparent parts afterwards.
        painter.fillRect(rect, palette.surfaceMuted);
        const MomentPictureSlot& slot = *m_slots[size_t(i)];
        if (slot.status() == MomentPictureSlot::Status::failed) {
            const int icon = 32;
            AppIcons::paint(painter, QRectF(rect.center().x() - icon / 2.0, rect.center().y() - icon / 2.0, icon, icon),
                            icons::kBrokenImageAlt, palette.textTertiary);
        } else if (!slot.pixmap().isNull()) {
            // The scale is worked out in logical units, but drawPixmap counts its source rectangle
            // in the pixmap's real pixels, hence size() in the last argument below.
            const QSizeF source = slot.pixmap().deviceIndependentSize();
            // Covering crop: the picture fills the tile and its middle shows.
            const double scale = std::max(rect.width() / source.width(), rect.height() / source.height());
            // A 200 by 100 picture in a 100 by 100 tile gets scale 1, the larger of 0.5 and 1. It
            // is drawn 200 wide around the tile's middle, and the clip cuts about 50 from each
            // side.
            const QSizeF drawn = source * scale;
            painter.drawPixmap(QRectF(rect.center().x() - drawn.width() / 2.0, rect.center().y() - drawn.height() / 2.0,
                                      drawn.width(), drawn.height()),
                               slot.pixmap(), QRectF(QPointF(0, 0), slot.pixmap().size()));
        }
        painter.restore();
    }
}

// Gives -1 in the gaps between tiles and beside a single picture narrower than the widget.
int MomentImageGrid::hitTile(QPoint position) const {
    for (int i = 0; i < m_urls.size(); ++i) {
        if (tileRect(i).contains(position)) return i;
    }
    return -1;
}

void MomentImageGrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_pressAt = event->position();
    // The release acts on this tile, not on the one under the pointer by then, so a small drift
    // across an edge still opens the picture that was pressed.
    m_pressTile = hitTile(event->position().toPoint());
    event->accept();
}

void MomentImageGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const int tile = m_pressTile;
    // Cleared before the checks below, so one press opens the viewer at most once.
    m_pressTile = -1;
    // A click still counts after a small drift of the pointer, as the kit's tap regions allow.
    if (tile < 0 || QLineF(m_pressAt, event->position()).length() > TapTolerantRegion::kMaxDrift) return;
    // The viewer steps through the moment's pictures from the one clicked.
    ViewerCollection pictures;
    for (const QString& url : m_urls)
        pictures.items.append(ViewerContent{.type = ViewerContentType::image, .url = url, .name = momentMediaFileName(url)});
    // The items were added in the order of m_urls, so the tile's index is also its index in the
    // viewer.
    pictures.initialIndex = tile;
    openFileViewer(m_container, this, pictures.items[tile], pictures);
    event->accept();
}

void MomentImageGrid::contextMenuEvent(QContextMenuEvent* event) {
    const int tile = hitTile(event->pos());
    // In a gap the base class ignores the event, and Qt then offers it to the parent widget.
    if (tile < 0) return QWidget::contextMenuEvent(event);
    showMomentMediaMenu(m_container, this, event->globalPos(), m_urls[tile]);
    event->accept();
}

// ---- file list ----------------------------------------------------------------------------------

namespace {

// One attachment with its type icon, name and size. The link is resolved once, so the viewer and
// the menu open the same address.
class MomentFileRow final : public QWidget {
public:
    MomentFileRow(ProviderContainer& container, const MomentFileRef& file, QWidget* parent)
        : QWidget(parent), m_container(container), m_file(file), m_url(Env::resolveFileUrl(file.url)) {
        setObjectName(QStringLiteral("momentFileRow"));
        setCursor(Qt::PointingHandCursor);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        layout->addWidget(new FileTypeLeading(container, file.name, {}, {}, 36));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = new ElidedLabel(file.name);
        name->setObjectName(QStringLiteral("momentFileName"));
        auto* size = new ElidedLabel(formatMomentFileSize(file.size));
        size->setObjectName(QStringLiteral("momentFileSize"));
        texts->addWidget(name);
        texts->addWidget(size);
        layout->addLayout(texts, 1);
        followTheme(this, [name, size] {
            const AppPalette palette = ThemeContext::instance().palette();
            name->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
            size->setFont(ThemeContext::instance().font(AppTextStyles::bodySmall()));
            QPalette p = name->palette();
            p.setColor(QPalette::WindowText, palette.textPrimary);
            name->setPalette(p);
            p.setColor(QPalette::WindowText, palette.textTertiary);
            size->setPalette(p);
        });
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Qt keeps sending mouse events to the pressed widget after the pointer has left it, so
        // the position is tested: letting go outside the row cancels the click.
        if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
            return QWidget::mouseReleaseEvent(event);
        openFileViewer(m_container, this,
                       ViewerContent{.type = ViewerContentType::file,
                                     .url = m_url,
                                     .name = m_file.name,
                                     .size = m_file.size,
                                     .mime = m_file.mime});
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        showMomentMediaMenu(m_container, this, event->globalPos(), m_url, m_file.name);
        event->accept();
    }

private:
    ProviderContainer& m_container;
    MomentFileRef m_file;
    QString m_url;
};

}  // namespace

MomentFileList::MomentFileList(ProviderContainer& container, QList<MomentFileRef> files, QWidget* parent)
    : QWidget(parent), m_files(std::move(files)) {
    setObjectName(QStringLiteral("momentFileList"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kRowGap);
    for (const MomentFileRef& file : m_files) {
        // The list owns each row as its Qt parent; m_rows holds plain pointers in the order of
        // m_files.
        auto* row = new MomentFileRow(container, file, this);
        layout->addWidget(row);
        m_rows.append(row);
    }
}

// ---- media menu ---------------------------------------------------------------------------------

void downloadMomentMedia(ProviderContainer& container, QWidget* context, const QString& url, const QString& fileName) {
    // The name is cleaned here because downloadMedia uses it as given, and the window replaces the
    // caller's widget, which may disappear during the transfer.
    fireAndForget(downloadMedia(&container, momentContext(context), url, momentMediaFileName(url, fileName)),
                  QStringLiteral("moment download"));
}

void showMomentMediaMenu(ProviderContainer& container, QWidget* context, QPointF globalPosition, const QString& url,
                         const QString& fileName) {
    if (container.isDisposed()) return;
    const std::shared_ptr<ContextMenuService> menus = *container.read(contextMenuServiceProvider);
    if (!menus) return;
    const AppLocalizations& l10n = activeAppLocalizations();
    const QColor ink = ThemeContext::instance().palette().textPrimary;
    ProviderContainer* owner = &container;
    QPointer<QWidget> page = momentContext(context);
    // Settled once, so that both entries ask for the same file name.
    const QString name = momentMediaFileName(url, fileName);
    QList<ContextMenuItem> items;
    ContextMenuItem forward;
    forward.label = l10n.commonForward();
    forward.icon = AppIcons::icon(icons::kForward, ink);
    // Runs when the user picks the entry, perhaps after the tile is gone. The closure therefore
    // holds copies of the strings and a guarded pointer to the window, and checks for disposal
    // before reading providers. The container object itself must still exist.
    forward.onTap = [owner, page, url, name] {
        if (!owner->isDisposed()) fireAndForget(forwardMedia(owner, page, url, name), QStringLiteral("moment forward"));
    };
    items.append(forward);
    ContextMenuItem download;
    download.label = l10n.chatDownload();
    download.icon = AppIcons::icon(icons::kFileDownload, ink);
    download.onTap = [owner, page, url, name] {
        if (!owner->isDisposed()) fireAndForget(downloadMedia(owner, page, url, name), QStringLiteral("moment download"));
    };
    items.append(download);
    fireAndForget(menus->showDesktopContextMenu(context, globalPosition, items), QStringLiteral("moment media menu"));
}

}  // namespace ostrel
