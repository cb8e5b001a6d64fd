/*
 * Finds, loads and paints the icon of a Glimlet. render picks a source address, in the order own
 * icon, identity icon, site favicon, and prepares the request headers; a changed source starts a
 * load. Bitmaps go through the image cache and SVGs through the file cache and
 * renderGlimletSvgIcon, and both end in showPicture. Each load carries a generation number, so a
 * late result cannot replace a newer one. paintEvent draws what shown derives from the source, the
 * picture and the failure flag.
 */
#include "app/core/widgets/glimlet/glimlet_favicon.h"

#include "app/core/network/session_tokens.h"
#include "app/core/providers/image_cache_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/session_providers.h"
#include "app/core/services/files/file_cache.h"
#include "app/core/services/glimlet/glimlet_identity_providers.h"
#include "app/core/services/web/webview_auth_cookie.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/widgets/image_cache.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSvgRenderer>
#include <QUrl>
#include <cmath>

namespace ostrel {

namespace {

constexpr qreal kGlimletIconRadius = 10;

/// Not empty, parses, has a host, and its scheme is exactly "http" or "https"; the caller trims.
bool isGlimletIconHttpUrl(const QString& text) {
    if (text.isEmpty()) return false;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

}  // namespace

// Builds the address from scheme, host and port alone, so path, query, fragment and user info of
// the page are left behind. Gives nothing for an address without a host or with a scheme other
// than http and https.
std::optional<QString> glimletFaviconUrl(const QString& url) {
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) return std::nullopt;
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    QUrl favicon;
    favicon.setScheme(scheme);
    favicon.setHost(parsed.host());
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    // A default port is left out, so both spellings of a site give one address: https on 443 loses
    // the port, while https on 8443 and http on 443 keep it.
    if (parsed.port() != -1 && parsed.port() != defaultPort) favicon.setPort(parsed.port());
    favicon.setPath(QStringLiteral("/favicon.ico"));
    return favicon.toString(QUrl::FullyEncoded);
}

// An explicit icon address wins if it is usable; otherwise the favicon of the page is the guess,
// and the result is empty when neither can be had.
std::optional<QString> glimletIconSource(const QString& iconUrl, const QString& url) {
    const QString trimmed = iconUrl.trimmed();
    if (isGlimletIconHttpUrl(trimmed)) return trimmed;
    return glimletFaviconUrl(url);
}

// Judges by the path alone, so a query behind the ending does not matter. An SVG served under
// another ending is treated as a bitmap.
bool glimletIconIsSvg(const QString& url) {
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    return parsed.isValid() && parsed.path().toLower().endsWith(QLatin1String(".svg"));
}

QMap<QString, QString> glimletFaviconHeaders(const QString& url, const std::optional<QString>& token,
                                             const QSet<QString>& openedHosts) {
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) return {};
    return glimletAuthHeaders(parsed, token, openedHosts);
}

// Returns a square image of sidePx with the drawing centred in it, or a null image for any
// refusal. The byte limit is checked before parsing, the pixel limit before drawing.
QImage renderGlimletSvgIcon(const QByteArray& svg, int sidePx, qint64 maxBytes, qint64 maxPixels) {
    if (svg.size() > maxBytes || sidePx <= 0) return {};
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return {};
    const QSize declared = renderer.defaultSize();
    if (!declared.isValid() || declared.isEmpty()) return {};
    // The declared size is what another program would allocate for the drawing; one that claims
    // more than a picture may have is refused like an oversized bitmap.
    if (qint64(declared.width()) * declared.height() > maxPixels) return {};
    // Fits the drawing without distorting it: a declared 200 × 100 at a side of 64 becomes 64 × 32
    // and is placed 16 from the top.
    QSizeF fitted = QSizeF(declared).scaled(QSizeF(sidePx, sidePx), Qt::KeepAspectRatio);
    QImage image(sidePx, sidePx, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, and the bands beside a drawing that is not square are
    // never painted over.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF((sidePx - fitted.width()) / 2, (sidePx - fitted.height()) / 2, fitted.width(),
                                     fitted.height()));
    painter.end();
    return image;
}

/// One icon fetch; its result is dropped when the widget is gone or has moved on to another source.
struct GlimletFaviconLoad {
    // The arguments are taken by value because the coroutine goes on after its caller has
    // returned. The widget is held by a QPointer, which turns null if it is destroyed during a
    // wait. Without the matching cache the picture stays null, which counts as a failure.
    static QCoro::Task<void> run(std::shared_ptr<FileCache> files, std::shared_ptr<ImageCache> images, QString source,
                                 QMap<QString, QString> headers, int sidePx, QPointer<GlimletFavicon> favicon,
                                 quint64 generation) {
        QPixmap picture;
        try {
            const ImageCache::Limits limits;
            if (glimletIconIsSvg(source)) {
                if (files) {
                    auto fetching = files->localFileFor(source, limits.maxSvgBytes, headers);
                    const QString path = co_await std::move(fetching);
                    QFile file(path);
                    if (file.open(QIODevice::ReadOnly)) {
                        // Reads one byte past the limit, so an oversized file arrives as too large
                        // and is refused instead of being cut to a length that would pass.
                        const QImage image =
                            renderGlimletSvgIcon(file.read(limits.maxSvgBytes + 1), sidePx, limits.maxSvgBytes,
                                                 limits.maxPixels);
                        if (!image.isNull()) picture = QPixmap::fromImage(image);
                    }
                }
            } else if (images) {
                auto loading = images->load(
                    ImageRequest{source, sidePx, ImageRequest::Fit::contain, std::move(headers)});
                picture = co_await std::move(loading);
            }
        } catch (...) {
            // Any failure shows the fallback glyph.
            picture = QPixmap();
        }
        if (favicon) favicon->showPicture(generation, picture);
    }
};

GlimletFavicon::GlimletFavicon(ProviderContainer& container, QString url, QString iconUrl, qreal size,
                               qreal fallbackSize, QWidget* parent)
    : ConsumerWidget(container, parent),
      m_url(std::move(url)),
      m_iconUrl(std::move(iconUrl)),
      m_size(size),
      m_fallbackSize(fallbackSize),
      m_fade(1.0, motion::kShort, motion::linear(), this) {
    setObjectName(QStringLiteral("glimletFavicon"));
    connect(&m_fade, &motion::Tween::valueChanged, this, qOverload<>(&QWidget::update));
    const int side = int(std::ceil(m_size));
    setFixedSize(side, side);
    repaintOnThemeChange(this);
}

QSize GlimletFavicon::sizeHint() const {
    const int side = int(std::ceil(m_size));
    return {side, side};
}

// The order matters: a missing source or a failure comes before any picture. While loading, a
// known icon leaves the space blank, but a merely guessed favicon shows the glyph, since it may
// well not exist.
GlimletFavicon::Shown GlimletFavicon::shown() const {
    if (m_source.isEmpty() || m_failed) return Shown::fallback;
    if (!m_picture.isNull()) return Shown::picture;
    return m_known ? Shown::blank : Shown::fallback;
}

// Settles the source, then the headers, then the load, in that order, because the headers depend
// on the source and the load uses both. The identity is watched only when the widget's own icon
// address is unusable.
void GlimletFavicon::render() {
    QString source;
    bool known = false;
    const QString trimmedIcon = m_iconUrl.trimmed();
    if (isGlimletIconHttpUrl(trimmedIcon)) {
        source = trimmedIcon;
        known = true;
    } else if (const GlimletIdentity identity = *watch(glimletIdentityProvider(m_url)); !identity.iconUrl.isEmpty()) {
        source = identity.iconUrl;
        known = true;
    } else {
        // The own icon address has already been rejected above, so this yields the page's favicon
        // or nothing.
        source = glimletIconSource(m_iconUrl, m_url).value_or(QString());
    }
    m_known = known;

    const QSet<QString> hosts = *watch(openedGlimletHostsProvider);
    // m_hosts is empty before the first pass, so that pass always enters. Later the token is read
    // again only when the set of hosts has changed.
    if (!m_hosts || *m_hosts != hosts) {
        m_hosts = hosts;
        // With no opened host no request may carry the cookie, so the token is not even read.
        m_token.reset();
        if (!hosts.isEmpty()) {
            const std::shared_ptr<SessionTokens> tokens = *container().read(sessionTokensProvider);
            if (tokens) m_token = tokens->accessToken();
        }
    }
    m_headers = glimletFaviconHeaders(source, m_token, hosts);

    // Only a new source starts a load; changed headers alone are kept for the next one. The old
    // picture is dropped at once so that it is not shown for the new source.
    if (source != m_source) {
        m_source = source;
        m_picture = QPixmap();
        m_failed = false;
        if (!m_source.isEmpty()) startLoad();
    }
    update();
}

void GlimletFavicon::startLoad() {
    const quint64 generation = ++m_generation;
    // The request is in device pixels: a size of 40 at a ratio of 1.5 asks for 60. The lower bound
    // keeps a tiny size from asking for 0.
    const int sidePx = std::max(1, int(std::lround(m_size * devicePixelRatioF())));
    const std::shared_ptr<ImageCache> images = *container().read(imageCacheProvider);
    // SVGs skip this lookup because they are loaded through the file cache, not the image cache. A
    // cached bitmap appears at once and without a fade.
    if (images && !glimletIconIsSvg(m_source)) {
        if (const std::optional<QPixmap> cached =
                images->cached(ImageRequest{m_source, sidePx, ImageRequest::Fit::contain, m_headers})) {
            showPicture(generation, *cached, false);
            return;
        }
    }
    fireAndForget(GlimletFaviconLoad::run(*container().read(fileCacheProvider), images, m_source, m_headers, sidePx,
                                          QPointer<GlimletFavicon>(this), generation),
                  QStringLiteral("glimlet favicon"));
}

// Takes the result of a load, where a null picture means failure and brings up the fallback glyph.
void GlimletFavicon::showPicture(quint64 generation, const QPixmap& picture, bool fadeIn) {
    // If load 2 starts while load 1 is still running, m_generation is 2 and the result of load 1
    // ends here.
    if (generation != m_generation) return;
    m_picture = picture;
    m_failed = picture.isNull();
    if (!m_failed && fadeIn && !motion::reducedMotion()) {
        m_fade.jumpTo(0.0);
        m_fade.animateTo(1.0);
    } else {
        // Puts the fade at its end, since paintEvent uses its value as the opacity and a value
        // left from an earlier fade would make the picture translucent.
        m_fade.jumpTo(1.0);
    }
    update();
}

void GlimletFavicon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    switch (shown()) {
    case Shown::blank: return;
    case Shown::fallback: {
        const QRectF glyph((width() - m_fallbackSize) / 2, (height() - m_fallbackSize) / 2, m_fallbackSize,
                           m_fallbackSize);
        AppIcons::paint(painter, glyph, icons::kApps, ThemeContext::instance().palette().accent);
        return;
    }
    case Shown::picture: break;
    }
    // The rounded clip and the fade apply to pictures alone; the fallback glyph has already
    // returned above.
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kGlimletIconRadius, kGlimletIconRadius);
    painter.setClipPath(clip);
    painter.setOpacity(m_fade.real());
    const QSizeF source = m_picture.deviceIndependentSize();
    const QSizeF drawn = source.scaled(QSizeF(size()), Qt::KeepAspectRatio);
    // The target is in logical units and the source rectangle in the pixmap's own pixels, so the
    // whole picture is drawn at any pixel ratio. A 64 × 32 picture in a 40 × 40 widget covers 40 ×
    // 20, starting 10 from the top.
    painter.drawPixmap(QRectF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2, drawn.width(),
                              drawn.height()),
                       m_picture, QRectF(QPointF(0, 0), QSizeF(m_picture.size())));
}

}  // namespace ostrel
