#pragma once

// The icon of a Glimlet: from an explicit icon address, the Glimlet's resolved identity or the
// site's "/favicon.ico"; fetched with the access-token cookie only where that is allowed, kept on
// disk, drawn as a bitmap or as SVG, and a neutral glyph when nothing can be shown.
#include "app/framework/widgets/consumer_widget.h"
#include "app/framework/widgets/motion.h"

#include <QImage>
#include <QMap>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <optional>

namespace ostrel {

/// "scheme://host[:port]/favicon.ico" of a web address (the port only when the address names one
/// other than its scheme's default); none for text that is no http(s) address with a host.
std::optional<QString> glimletFaviconUrl(const QString& url);
/// The trimmed `iconUrl` when it is an http(s) address, else the site's favicon address.
std::optional<QString> glimletIconSource(const QString& iconUrl, const QString& url);
/// Whether the address's path (query and fragment aside) ends with ".svg" in any letter case.
bool glimletIconIsSvg(const QString& url);
/// The "Cookie" header for an icon request: only with a token, over https, to a Glimlet host the
/// user has opened (`openedHosts` lower case); empty otherwise.
QMap<QString, QString> glimletFaviconHeaders(const QString& url, const std::optional<QString>& token,
                                             const QSet<QString>& openedHosts);

/// An SVG icon document drawn into a `sidePx` square (fitted, centred); a null image for one
/// larger than `maxBytes`, one that does not parse, or one whose declared size is over
/// `maxPixels`.
QImage renderGlimletSvgIcon(const QByteArray& svg, int sidePx, qint64 maxBytes, qint64 maxPixels);

class GlimletFavicon : public ConsumerWidget {
    Q_OBJECT
public:
    enum class Shown {
        /// The neutral glyph: no source, or the icon failed.
        fallback,
        /// Loading a known icon: a blank square.
        blank,
        picture,
    };

    GlimletFavicon(ProviderContainer& container, QString url, QString iconUrl, qreal size, qreal fallbackSize,
                   QWidget* parent = nullptr);

    Shown shown() const;
    /// The address the icon comes from; empty when there is none.
    QString source() const { return m_source; }
    /// The headers of the current icon request.
    QMap<QString, QString> requestHeaders() const { return m_headers; }
    QSize sizeHint() const override;
    /// For tests: the fade-in of a fetched picture.
    motion::Tween& fade() { return m_fade; }

protected:
    void render() override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend struct GlimletFaviconLoad;
    void startLoad();
    /// A fetched picture fades in; one the memory cache already held shows at once.
    void showPicture(quint64 generation, const QPixmap& picture, bool fadeIn = true);

    QString m_url;
    QString m_iconUrl;
    qreal m_size;
    qreal m_fallbackSize;
    QString m_source;
    bool m_known = false;
    QMap<QString, QString> m_headers;
    std::optional<QString> m_token;
    std::optional<QSet<QString>> m_hosts;
    QString m_loadedSource;
    bool m_loading = false;
    bool m_failed = false;
    QPixmap m_picture;
    quint64 m_generation = 0;
    motion::Tween m_fade;
};

}  // namespace ostrel
