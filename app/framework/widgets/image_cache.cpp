/*
 * Turns a picture request into a decoded pixmap: the request becomes a key, the key is looked up
 * in Qt's pixmap cache, and a miss leads to a fetch and then a decode on a worker thread. The
 * worker hands back a QImage, which becomes a QPixmap only once the coroutine has resumed.
 * Requests for a key already being loaded wait on the first one's shared completion. A refusal
 * travels as a null image with its reason, is logged, and reaches callers as a null pixmap. A load
 * can outlive its cache, so it works on copies and checks a token before touching members.
 */
#include "app/framework/widgets/image_cache.h"

#include "app/framework/async/shared_completion.h"
#include "app/framework/logging/logger.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/widgets/cover_sizing.h"
#include "app/framework/widgets/image_file_source.h"
#include "app/framework/widgets/picture_scaling.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <qcoro/qcorofuture.h>

namespace ostrel {

namespace {

const Logger imageCacheLog(QStringLiteral("image_cache"));

struct DecodedPicture {
    QImage image;
    /// Why there is no image.
    QString failure;
};

// The null image is what marks a refusal: the callers test the image, and use the reason only for
// the log.
DecodedPicture refusedPicture(const QString& why) { return {QImage(), why}; }

/// The decode size of a bitmap of `intrinsic` pixels: never larger than the picture itself.
QSize bitmapTarget(const QSize& intrinsic, const ImageRequest& request) {
    if (request.decodePx <= 0) return intrinsic;
    if (request.fit == ImageRequest::Fit::cover)
        return coverDecodeSize(intrinsic.width(), intrinsic.height(), request.decodePx);
    // A 4000 by 3000 picture at decodePx 200 measures 4000 under contain and width alike, so the
    // scale is 0.05 and the result 200 by 150. A 3000 by 4000 one under width measures 3000 and
    // becomes 200 by 267.
    const int fitted = request.fit == ImageRequest::Fit::width ? intrinsic.width()
                                                               : std::max(intrinsic.width(), intrinsic.height());
    if (fitted <= request.decodePx) return intrinsic;
    const double scale = double(request.decodePx) / fitted;
    // A thin picture could round to a zero side: 4000 by 2 at decodePx 100 has a scaled height of
    // 0.05, which is held at 1.
    return QSize(std::max(1, int(std::lround(intrinsic.width() * scale))),
                 std::max(1, int(std::lround(intrinsic.height() * scale))));
}

/// A drawing is rendered at the requested size, larger or smaller than its own.
QSize drawingTarget(const QSizeF& intrinsic, const ImageRequest& request) {
    if (request.decodePx <= 0) return intrinsic.toSize();
    const double shortSide = std::min(intrinsic.width(), intrinsic.height());
    const double longSide = std::max(intrinsic.width(), intrinsic.height());
    double scale = request.fit == ImageRequest::Fit::cover   ? request.decodePx / shortSide
                   : request.fit == ImageRequest::Fit::width ? request.decodePx / intrinsic.width()
                                                             : request.decodePx / longSide;
    // Filling by the short side can make a strip very long: 10 by 1000 at decodePx 64 gets scale
    // 6.4 and a long side of 6400. Past the bound the long side decides the scale, and the short
    // side ends below decodePx.
    if (request.fit == ImageRequest::Fit::cover && longSide * scale > request.decodePx * kCoverMaxLongSideFactor)
        scale = request.decodePx * kCoverMaxLongSideFactor / longSide;
    return QSize(std::max(1, int(std::lround(intrinsic.width() * scale))),
                 std::max(1, int(std::lround(intrinsic.height() * scale))));
}

DecodedPicture renderDrawing(const QByteArray& bytes, const ImageRequest& request, const ImageCache::Limits& limits) {
    if (bytes.size() > limits.maxSvgBytes) return refusedPicture(QStringLiteral("the SVG document is too large"));
    QSvgRenderer renderer(bytes);
    if (!renderer.isValid()) return refusedPicture(QStringLiteral("the SVG document cannot be read"));
    QSizeF intrinsic = renderer.viewBoxF().size();
    if (intrinsic.isEmpty()) intrinsic = renderer.defaultSize();
    // Must come before drawingTarget, which divides by the sides of this size.
    if (intrinsic.isEmpty()) return refusedPicture(QStringLiteral("the SVG document has no size"));
    const QSize target = drawingTarget(intrinsic, request);
    // The product is taken in 64 bits, as 50000 by 50000 already overflows an int. The target can
    // be empty when decodePx is 0 and the drawing's own size rounds to zero.
    if (target.isEmpty() || qint64(target.width()) * target.height() > limits.maxPixels)
        return refusedPicture(QStringLiteral("the drawing is larger than the pixel bound"));
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with uninitialised pixels, and a drawing need not cover them all.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    // Ended before the image is copied into the result, so no painter is still active on it.
    painter.end();
    return {image, {}};
}

/// Runs on a worker thread.
DecodedPicture decodePictureFile(const QString& path, const ImageRequest& request, const ImageCache::Limits& limits) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return refusedPicture(QStringLiteral("the file cannot be read"));
    // One byte past the limit tells an oversized file from one of exactly maxFileBytes without
    // reading the rest.
    const QByteArray bytes = file.read(limits.maxFileBytes + 1);
    if (bytes.size() > limits.maxFileBytes) return refusedPicture(QStringLiteral("the file is too large"));
    if (QMimeDatabase().mimeTypeForData(bytes).inherits(QStringLiteral("image/svg+xml")))
        return renderDrawing(bytes, request, limits);

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The decoder's own bound, in MiB of 32-bit pixels, behind the header check below.
    reader.setAllocationLimit(int(std::max<qint64>(1, (limits.maxPixels * 4 + (1 << 20) - 1) >> 20)));
    const QSize intrinsic = reader.size();
    if (!intrinsic.isValid() || intrinsic.isEmpty())
        return refusedPicture(QStringLiteral("not a picture of a known size"));
    if (qint64(intrinsic.width()) * intrinsic.height() > limits.maxPixels)
        return refusedPicture(QStringLiteral("the picture is larger than the pixel bound"));
    QImage image = readPictureAt(reader, bitmapTarget(intrinsic, request));
    if (image.isNull()) return refusedPicture(reader.errorString());
    return {std::move(image), {}};
}

QString nextKeyPrefix() {
    // Shared by all caches of the process. The first one gets the prefix ostrel.image/1/, and no
    // number is handed out twice.
    static std::atomic<quint64> caches{0};
    return QStringLiteral("ostrel.image/%1/").arg(++caches);
}

}  // namespace

ImageRequest ImageRequest::cover(const QString& url, double devicePixelRatio, double logicalSize) {
    // A target of zero or less becomes 0, which stands for the picture's own size.
    const long px = coverTargetPx(devicePixelRatio, logicalSize);
    return ImageRequest{url, px > 0 ? int(px) : 0, Fit::cover};
}

ImageCache::ImageCache(std::shared_ptr<ImageFileSource> files, ResolveUrl resolveUrl, Limits limits)
    : m_files(std::move(files)),
      m_resolveUrl(std::move(resolveUrl)),
      m_limits(limits),
      m_keyPrefix(nextKeyPrefix()) {}

ImageCache::ImageCache(std::shared_ptr<ImageFileSource> files, ResolveUrl resolveUrl)
    : ImageCache(std::move(files), std::move(resolveUrl), Limits{}) {}

ImageCache::~ImageCache() {
    // Qt may have evicted some of these already; removing a key that is absent does nothing.
    for (const QString& key : std::as_const(m_keys)) QPixmapCache::remove(key);
}

// A contain request at 96 in the first cache gives ostrel.image/1/w96/ followed by the resolved
// address. Note the letters: w stands for contain and x for width. An empty key means there is
// nothing to load.
QString ImageCache::keyFor(const ImageRequest& request) const {
    const QString url = m_resolveUrl(request.url);
    if (url.isEmpty()) return {};
    const QChar fit = request.fit == ImageRequest::Fit::cover   ? u'c'
                      : request.fit == ImageRequest::Fit::width ? u'x'
                                                                : u'w';
    return m_keyPrefix + fit + QString::number(request.decodePx) + u'/' + url;
}

// Never starts a load. A picture loaded earlier can be missing too, since Qt evicts pixmaps when
// its cache is full.
std::optional<QPixmap> ImageCache::cached(const ImageRequest& request) const {
    const QString key = keyFor(request);
    QPixmap pixmap;
    if (key.isEmpty() || !QPixmapCache::find(key, &pixmap)) return std::nullopt;
    return pixmap;
}

// The request is taken by value because it must outlast the suspensions below.
QCoro::Task<QPixmap> ImageCache::load(ImageRequest request) {
    const QString key = keyFor(request);
    if (key.isEmpty()) co_return QPixmap();
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) co_return pixmap;
    // The copied pointer keeps the completion alive even after the first load has dropped its
    // entry.
    if (const auto running = m_inflight.value(key)) {
        auto waiting = running->wait();
        pixmap = co_await waiting;
        co_return pixmap;
    }

    auto done = std::make_shared<SharedCompletion<QPixmap>>();
    // Entered before the first suspension, so a second request for this key finds it and does not
    // fetch again.
    m_inflight.insert(key, done);
    const AliveToken alive = m_alive.token();
    const std::shared_ptr<ImageFileSource> files = m_files;
    const Limits limits = m_limits;
    const QString url = m_resolveUrl(request.url);
    // Exceptions end here, so a failed fetch still reaches the resolve below with a null pixmap
    // and no waiter is left hanging.
    try {
        auto fetching = files->localFileFor(url, limits.maxFileBytes, request.headers);
        const QString path = co_await std::move(fetching);
        QFuture<DecodedPicture> decoding = QtConcurrent::run(&decodePictureFile, path, request, limits);
        const DecodedPicture decoded = co_await decoding;
        if (decoded.image.isNull())
            imageCacheLog.w(QStringLiteral("a picture is shown by its fallback: ") + decoded.failure);
        else
            pixmap = QPixmap::fromImage(decoded.image);
    } catch (...) {
        imageCacheLog.w(QStringLiteral("a picture could not be fetched"), std::current_exception());
    }
    if (alive) {
        if (!pixmap.isNull()) {
            m_inflight.remove(key);
            // Only keys Qt accepted are recorded. When the insert is refused, this caller and its
            // waiters still get the pixmap, but a later request loads it again.
            if (QPixmapCache::insert(key, pixmap)) m_keys.insert(key);
        } else {
            // Requests of this turn share the failure; the entry goes on the next turn, so a later
            // build (a cover scrolled back into view, say) tries again.
            postMicrotask(QCoreApplication::instance(), [this, alive, key] {
                // The cache may have been destroyed between posting this call and running it.
                if (alive) m_inflight.remove(key);
            });
        }
    }
    // Outside the alive check on purpose of the waiters: they get the result even when the cache
    // is gone.
    done->resolve(pixmap);
    co_return pixmap;
}

QCoro::Task<QPixmap> ImageCache::loadLocalFile(QString path, ImageRequest request) {
    if (path.isEmpty()) co_return QPixmap();
    Limits limits;
    // Only the file bound is raised. The pixel and SVG bounds keep their defaults, so an SVG over
    // 1 MiB is refused here as well.
    limits.maxFileBytes = kMaxLocalFileBytes;
    QFuture<DecodedPicture> decoding = QtConcurrent::run(&decodePictureFile, path, request, limits);
    const DecodedPicture decoded = co_await decoding;
    if (decoded.image.isNull()) {
        imageCacheLog.w(QStringLiteral("a local picture is shown by its fallback: ") + decoded.failure);
        co_return QPixmap();
    }
    co_return QPixmap::fromImage(decoded.image);
}

}  // namespace ostrel
