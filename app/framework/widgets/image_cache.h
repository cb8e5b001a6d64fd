#pragma once

// Pictures from the network for the widgets (avatars, previews, thumbnails, icons). The bytes come
// through an ImageFileSource (the signed-in user's file cache in the app); they are decoded off the UI thread at the size they are
// shown at, and the decoded pixmaps live in the one process-wide pixmap cache, keyed by address
// and decode size. Remote pictures are untrusted input: a file, a pixel count or an SVG document
// over its bound is refused and the caller draws its fallback in its place.
#include "app/framework/async/alive.h"

#include <QHash>
#include <QMap>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ImageFileSource;
template <typename T>
class SharedCompletion;

/// Which picture, decoded at which size.
struct ImageRequest {
    enum class Fit {
        /// The shorter side at `decodePx` (the longer one at most 16 times that), as covers and
        /// avatars fill their box.
        cover,
        /// Both sides at most `decodePx`.
        contain,
        /// The width at `decodePx`, as a bubble shows a picture across its width.
        width,
    };

    /// As the service gave it; made absolute before use.
    QString url;
    /// Device pixels; 0 decodes at the picture's own size. Never scaled up.
    int decodePx = 0;
    Fit fit = Fit::cover;
    /// Extra request headers for the picture's own origin; not part of what identifies the picture.
    QMap<QString, QString> headers;

    /// A tile of `logicalSize` at `devicePixelRatio`, sized as a cover (cover_sizing.h).
    static ImageRequest cover(const QString& url, double devicePixelRatio, double logicalSize);
};

class ImageCache {
public:
    struct Limits {
        /// Bytes of one picture file (attachments may be larger).
        qint64 maxFileBytes = 16LL * 1024 * 1024;
        /// Pixels of a picture as its header declares them, checked before anything is decoded.
        qint64 maxPixels = 36'000'000;
        /// Bytes of an SVG document.
        qint64 maxSvgBytes = 1024 * 1024;
    };
    /// Makes a service path or URL absolute ("" when there is nothing to load).
    using ResolveUrl = std::function<QString(const QString& url)>;

    ImageCache(std::shared_ptr<ImageFileSource> files, ResolveUrl resolveUrl, Limits limits);
    ImageCache(std::shared_ptr<ImageFileSource> files, ResolveUrl resolveUrl);
    /// Takes its pixmaps out of the shared cache: nothing of one account stays for the next.
    ~ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    /// The decoded picture when memory holds it, for a first paint without waiting.
    std::optional<QPixmap> cached(const ImageRequest& request) const;
    /// The picture, fetched and decoded once for any number of callers of one address and decode
    /// size; a null pixmap when it cannot be shown. A failure is shared by the requests of the
    /// same turn only: the next build asks again.
    QCoro::Task<QPixmap> load(ImageRequest request);

    /// A picture on this computer (the user's own copy of an upload), decoded off the UI thread at
    /// `request`'s size under the same pixel bound; `request.url` is ignored. Not kept in memory:
    /// the caller holds it. A null pixmap when it cannot be shown.
    static QCoro::Task<QPixmap> loadLocalFile(QString path, ImageRequest request);
    /// Bytes of a local picture file; a larger one is not read.
    static constexpr qint64 kMaxLocalFileBytes = 100LL * 1024 * 1024;

private:
    QString keyFor(const ImageRequest& request) const;

    std::shared_ptr<ImageFileSource> m_files;
    ResolveUrl m_resolveUrl;
    Limits m_limits;
    /// Keeps the keys of this cache apart from those of an earlier or later account's cache.
    QString m_keyPrefix;
    QSet<QString> m_keys;
    QHash<QString, std::shared_ptr<SharedCompletion<QPixmap>>> m_inflight;
    AliveFlag m_alive;
};

}  // namespace ostrel
