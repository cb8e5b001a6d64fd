/*
 * Draws a file as a tinted glyph on a rounded tile, and replaces that badge with a thumbnail where
 * one can be loaded. FileTypeLeading starts its load in the constructor, from a local file or
 * through the image cache, and settle() stores the result and repaints. Loads run as detached
 * coroutines that can outlive the widget, so deliverThumbnail() checks that it still exists before
 * calling back. Painting reads only m_thumbnail, where null means the badge.
 */
#include "app/core/widgets/file_type_icon.h"

#include "app/core/providers/image_cache_provider.h"
#include "app/core/theme/file_type_colors.h"
#include "app/core/theme/theme_context.h"
#include "app/core/utils/cover_thumbnail.h"
#include "app/core/utils/file_type.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider.h"
#include "app/framework/widgets/image_cache.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPointer>
#include <QSvgRenderer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <cmath>

namespace ostrel {

namespace {

/// A local picture larger than this is shown by its badge: a thumbnail is not worth the memory.

QPixmap tintedFileGlyph(const QString& slug, int px, const QColor& tint) {
    // The key holds every input that alters the pixels, so a new tint or screen scale gets its own
    // entry instead of a stale glyph.
    const QString key = QStringLiteral("ostrel.fileglyph/%1/%2/%3").arg(slug).arg(px).arg(tint.rgba(), 0, 16);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is turned into a pixmap.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer renderer(QStringLiteral(":/assets/file_icons/ostrel-%1.svg").arg(slug));
        renderer.render(&painter, QRectF(0, 0, px, px));
        // The drawings are one ink: whatever they are painted in becomes the slug's tint.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), tint);
    }
    const QPixmap pixmap = QPixmap::fromImage(image);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

/// Runs on a worker thread.
QImage decodeLocalThumbnail(const QString& path, int targetPx) {
    return CoverThumbnailImage{QString(), targetPx, 16.0}.decodeFile(path);
}

// The worker produces a QImage, and the QPixmap is made after the await, because pixmaps belong to
// the GUI thread.
QCoro::Task<QPixmap> loadLocalThumbnail(QString path, int targetPx) {
    QFuture<QImage> decoding = QtConcurrent::run(&decodeLocalThumbnail, path, targetPx);
    const QImage image = co_await decoding;
    co_return QPixmap::fromImage(image);
}

// Holding the cache by value keeps it alive in the coroutine's frame until the load ends.
QCoro::Task<QPixmap> loadRemoteThumbnail(std::shared_ptr<ImageCache> cache, ImageRequest request) {
    auto loading = cache->load(std::move(request));
    const QPixmap pixmap = co_await std::move(loading);
    co_return pixmap;
}

QCoro::Task<void> deliverThumbnail(QCoro::Task<QPixmap> loading, AliveToken alive, QPointer<QWidget> owner,
                                   std::function<void(const QPixmap&)> settle) {
    const QPixmap pixmap = co_await std::move(loading);
    // The widget may have been destroyed during the await, and `settle` captures it as a raw
    // pointer, so it must not be called then.
    if (!alive || !owner) co_return;
    settle(pixmap);
}

}  // namespace

void paintFileTypeIcon(QPainter& painter, const QRectF& box, const QString& slug, Brightness brightness) {
    // A box of 40 gives a tile of 33.6 with a corner radius of 5.04, leaving 3.2 free on each
    // side.
    const double tile = box.width() * 0.84;
    const double radius = tile * 0.15;
    const QRectF tileRect(box.center().x() - tile / 2, box.center().y() - tile / 2, tile, tile);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(tileRect, radius, radius);
    painter.setClipPath(clip);
    painter.fillPath(clip, FileTypeColors::tileFill(brightness));
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The glyph is rendered in device pixels to stay sharp: a 33.6 tile at ratio 2 needs 67. At
    // least 1 keeps the image from being empty.
    const int px = std::max(1, int(std::lround(tile * ratio)));
    QPixmap glyph = tintedFileGlyph(slug, px, FileTypeColors::forSlug(slug, brightness));
    // This changes only the local copy; the pixmap in the cache keeps its own ratio.
    glyph.setDevicePixelRatio(ratio);
    painter.drawPixmap(tileRect.topLeft(), glyph);
    painter.setClipping(false);
    painter.setPen(QPen(FileTypeColors::tileBorder(brightness), 1));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen's width, so the border stays inside the tile.
    painter.drawRoundedRect(tileRect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.restore();
}

FileTypeIcon::FileTypeIcon(const QString& name, const std::optional<QString>& typeHint, double size, QWidget* parent)
    : QWidget(parent), m_slug(fileTypeSlug(typeHint, name)), m_size(size) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    repaintOnThemeChange(this);
}

QSize FileTypeIcon::sizeHint() const {
    // Rounded up so that a fractional size is not clipped: 37.5 gives a 38 pixel widget, while
    // painting still uses 37.5.
    const int side = int(std::ceil(m_size));
    return {side, side};
}

void FileTypeIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintFileTypeIcon(painter, QRectF(0, 0, m_size, m_size), m_slug, ThemeContext::instance().brightness());
}

FileTypeLeading::FileTypeLeading(ProviderContainer& container, const QString& name, const QString& localPath,
                                 const QString& imageUrl, double size, QWidget* parent)
    : QWidget(parent), m_slug(fileTypeSlug(std::nullopt, name)), m_size(size) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    repaintOnThemeChange(this);
    startLoading(container, localPath, imageUrl);
}

QSize FileTypeLeading::sizeHint() const {
    const int side = int(std::ceil(m_size));
    return {side, side};
}

void FileTypeLeading::startLoading(ProviderContainer& container, const QString& localPath, const QString& imageUrl) {
    const double ratio = devicePixelRatioF();
    auto settleHere = [this](const QPixmap& pixmap) { settle(pixmap); };
    // A local path takes precedence and ends the choice: if its decode gives a null image, the
    // badge stays and `imageUrl` is not tried.
    if (!localPath.isEmpty()) {
        const ImageRequest sizing = ImageRequest::cover(localPath, ratio, m_size);
        fireAndForget(deliverThumbnail(loadLocalThumbnail(localPath, sizing.decodePx), m_alive.token(), this, settleHere),
                      QStringLiteral("file thumbnail"));
        return;
    }
    if (imageUrl.isEmpty()) return;
    const std::shared_ptr<ImageCache> cache = *container.read(imageCacheProvider);
    if (!cache) return;
    const ImageRequest request = ImageRequest::cover(imageUrl, ratio, m_size);
    // A cached picture is set while the widget is still being constructed, so the badge does not
    // flash first.
    if (const std::optional<QPixmap> cached = cache->cached(request)) {
        settle(*cached);
        return;
    }
    fireAndForget(deliverThumbnail(loadRemoteThumbnail(cache, request), m_alive.token(), this, settleHere),
                  QStringLiteral("file thumbnail"));
}

void FileTypeLeading::settle(const QPixmap& pixmap) {
    m_thumbnail = pixmap;
    update();
}

void FileTypeLeading::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF box(0, 0, m_size, m_size);
    if (m_thumbnail.isNull()) {
        paintFileTypeIcon(painter, box, m_slug, ThemeContext::instance().brightness());
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(box, 8, 8);
    painter.setClipPath(clip);
    // Cover: the picture's shorter side fills the box, centred.
    const QSizeF source = m_thumbnail.deviceIndependentSize();
    // The larger ratio makes the picture cover the box. For 200 by 100 in a box of 40 it is 0.4,
    // so the picture is drawn 80 by 40 and the clip cuts 20 from each side.
    const double scale = std::max(box.width() / source.width(), box.height() / source.height());
    const QSizeF drawn = source * scale;
    // The target is in logical units, but the source rectangle counts the pixmap's own pixels,
    // hence size() here and not the device-independent size.
    painter.drawPixmap(QRectF(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2,
                              drawn.width(), drawn.height()),
                       m_thumbnail, QRectF(QPointF(0, 0), m_thumbnail.size()));
}

}  // namespace ostrel
