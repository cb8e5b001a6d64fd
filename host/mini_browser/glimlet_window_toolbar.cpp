// The toolbar, the title item and its icon of a Glimlet window.
#include "app/framework/widgets/picture_scaling.h"
#include "host/image_viewer/hover_pill_button.h"
#include "host/mini_browser/glimlet_container_window.h"
#include "host/mini_browser/glimlet_window.h"
#include "host/mini_browser/glimlet_window_controller.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QSvgRenderer>
#include <QToolBar>
#include <QToolButton>

namespace ostrel::host {

namespace {

constexpr int kIconPixels = 16;
constexpr int kTitlePointSize = 15;
// A favicon whose image would need more pixels than this is not decoded.
constexpr qint64 kFaviconMaxPixels = 512 * 512;

// Replaces the text "currentColor" in the SVG by the colour as #rrggbb, so one resource serves
// every tint. A name without a resource gives a null icon.
QIcon tintedSymbol(const QString& name, const QColor& color, int pixels) {
    QFile file(QStringLiteral(":/ostrel/glimlet/%1.svg").arg(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray svg = file.readAll();
    svg.replace("currentColor", color.name().toLatin1());
    QSvgRenderer renderer(svg);
    QIcon icon;
    // One pixmap for ordinary screens and one for high-density ones. At 16 pixels the second is 32
    // x 32 device pixels with a ratio of 2, so the painter still works in 16 x 16 units and the
    // same rectangle fills both.
    for (const qreal scale : {1.0, 2.0}) {
        QPixmap pixmap(QSize(pixels, pixels) * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// An empty widget that takes spare width. One on each side of the title keeps it midway between
// the two button groups.
QWidget* stretch(QWidget* parent) {
    auto* spacer = new QWidget(parent);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return spacer;
}

/// The mark as a silhouette in the accent, keeping its own transparency.
QImage tintedMark(const QImage& mark, qreal scale) {
    QImage image(QSize(kIconPixels, kIconPixels) * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, kIconPixels, kIconPixels), mark);
    // SourceAtop keeps the alpha already in the image: clear parts of the mark get no accent, and
    // half-transparent parts stay half-transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(QRectF(0, 0, kIconPixels, kIconPixels), QColor::fromRgba(GlimletWindow::kAccent));
    painter.end();
    return image;
}

/// localhost and the names below it are this machine (RFC 6761), as the web view takes them; the
/// system's resolver need not know them.
QNetworkRequest faviconRequest(const QUrl& url) {
    const QString host = url.host().toLower();
    if (host != QLatin1String("localhost") && !host.endsWith(QLatin1String(".localhost"))) return QNetworkRequest(url);
    QUrl loopback = url;
    loopback.setHost(QStringLiteral("127.0.0.1"));
    QNetworkRequest request(loopback);
    request.setRawHeader("Host", (url.port() > 0 ? host + QLatin1Char(':') + QString::number(url.port()) : host).toUtf8());
    return request;
}

}  // namespace

// The button gets no icon here, only the resource name in its "symbol" property. retintIcons finds
// it through m_pillButtons and draws the icon. The order of the calls is the order in the toolbar,
// and m_toolbar must already exist.
HoverPillButton* GlimletWindow::makePillButton(const QString& objectName, const QString& text, const QString& icon,
                                                void (GlimletWindow::*action)()) {
    auto* button = new HoverPillButton(m_toolbar);
    button->setObjectName(objectName);
    button->setToolTip(text);
    button->setAccessibleName(text);
    button->setProperty("symbol", icon);
    connect(button, &QToolButton::clicked, this, action);
    m_pillButtons.append(button);
    m_toolbar->addWidget(button);
    return button;
}

// Needs m_window, the labels and canDiscuss to be set beforehand. It does not set the title's text
// or fixed size; setDisplayName and updateTitleItemSize do that once the title button exists.
void GlimletWindow::buildToolbar() {
    m_toolbar = new QToolBar(m_window.get());
    m_toolbar->setObjectName(QStringLiteral("GlimletToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // A main window lists its toolbars in a context menu through this action; hidden, it gives the
    // user no way to switch the toolbar off there.
    m_toolbar->toggleViewAction()->setVisible(false);
    m_toolbar->setContentsMargins(6, 2, 6, 2);
    m_window->addToolBar(Qt::TopToolBarArea, m_toolbar);

    // Texts are read now: a later "open" with other labels does not reach these items.
    m_navBackButton = makePillButton(QStringLiteral("GlimletNavBack"), labels.navBack, QStringLiteral("glimlet_back"),
                                     &GlimletWindow::actionNavBack);
    m_navForwardButton = makePillButton(QStringLiteral("GlimletNavForward"), labels.navForward,
                                        QStringLiteral("glimlet_forward_nav"), &GlimletWindow::actionNavForward);
    // A new window has no history yet, so both directions start disabled.
    m_navBackButton->setEnabled(false);
    m_navForwardButton->setEnabled(false);

    m_toolbar->addWidget(stretch(m_toolbar));
    auto* title = new QToolButton(m_toolbar);
    title->setObjectName(QStringLiteral("GlimletTitle"));
    title->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    title->setAutoRaise(true);
    title->setFocusPolicy(Qt::NoFocus);
    title->setIconSize(QSize(kIconPixels, kIconPixels));
    // It only shows the Glimlet; it does nothing when clicked.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = title->font();
    font.setPointSize(kTitlePointSize);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    m_titleButton = title;
    m_toolbar->addWidget(title);
    m_toolbar->addWidget(stretch(m_toolbar));

    // Whether Discuss belongs is decided once, by the "open" that builds the window.
    if (canDiscuss)
        makePillButton(QStringLiteral("GlimletDiscuss"), labels.discuss, QStringLiteral("glimlet_discuss"),
                       &GlimletWindow::actionDiscuss);
    makePillButton(QStringLiteral("GlimletForward"), labels.forward, QStringLiteral("glimlet_forward"),
                   &GlimletWindow::actionForward);
    makePillButton(QStringLiteral("GlimletReload"), labels.reload, QStringLiteral("glimlet_reload"),
                   &GlimletWindow::actionReload);
    // Runs after the last makePillButton: a button added later would have no icon until the next
    // retint.
    retintIcons();
    updateTitleIcon();
}

// The ink is painted into the pixmaps, so this has to run again after m_dark changes. Each icon is
// drawn anew from its resource, not recoloured from the previous one.
void GlimletWindow::retintIcons() {
    const QColor ink = m_dark ? QColor(0xf2, 0xf2, 0xf2) : QColor(0x33, 0x33, 0x33);
    for (HoverPillButton* button : std::as_const(m_pillButtons))
        button->setIcon(tintedSymbol(button->property("symbol").toString(), ink, kIconPixels));
}

// The name is kept even while there is no window or toolbar, and the microphone prompt uses it
// too. New text can need another width, which only updateTitleItemSize fits.
void GlimletWindow::setDisplayName(const QString& name) {
    m_displayName = name;
    if (m_window) m_window->setWindowTitle(name);
    if (!m_titleButton) return;
    m_titleButton->setText(name);
    QPalette palette = m_titleButton->palette();
    // The colour is copied from the window's palette at this moment, so a later palette change
    // reaches the title text only through another call.
    palette.setColor(QPalette::ButtonText, m_window->palette().color(QPalette::WindowText));
    m_titleButton->setPalette(palette);
}

// A mark wins over the sparkles. The "titleIcon" property records which picture is shown;
// applyFavicon later replaces either of them.
void GlimletWindow::updateTitleIcon() {
    if (!m_titleButton) return;
    if (!markImage.isNull()) {
        QIcon icon;
        for (const qreal scale : {1.0, 2.0}) icon.addPixmap(QPixmap::fromImage(tintedMark(markImage, scale)));
        m_titleButton->setIcon(icon);
        m_titleButton->setProperty("titleIcon", QStringLiteral("mark"));
        return;
    }
    m_titleButton->setIcon(tintedSymbol(QStringLiteral("glimlet_sparkles"), QColor::fromRgba(kAccent), kIconPixels));
    m_titleButton->setProperty("titleIcon", QStringLiteral("sparkles"));
}

void GlimletWindow::updateTitleItemSize() {
    if (!m_titleButton) return;
    // The fit of the present text, not the width the last one fixed.
    m_titleButton->setMinimumSize(0, 0);
    m_titleButton->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_titleButton->adjustSize();
    const QSize hint = m_titleButton->sizeHint();
    // The floors hold for an empty or very small title: a fit of 180 x 20 is fixed at 180 x 24.
    const int width = std::max({1, m_titleButton->width(), hint.width()});
    const int height = std::max({24, m_titleButton->height(), hint.height()});
    m_titleButton->setFixedSize(width, height);
}

// Takes only scheme, host and port from the page: /docs/a?b on port 8443 asks for /favicon.ico on
// port 8443. A failure at any step leaves the present title icon as it is.
void GlimletWindow::loadFavicon(const QUrl& pageUrl) {
    if (pageUrl.scheme().isEmpty() || pageUrl.host().isEmpty() || !m_manager) return;
    QUrl url;
    url.setScheme(pageUrl.scheme());
    url.setHost(pageUrl.host());
    if (pageUrl.port() != -1) url.setPort(pageUrl.port());
    url.setPath(QStringLiteral("/favicon.ico"));
    if (!url.isValid()) return;
    // The host's own network access: no cookie of this window goes with it.
    QNetworkRequest request = faviconRequest(url);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    // Milliseconds without any data moving before Qt aborts the request.
    request.setTransferTimeout(15000);
    QNetworkReply* reply = m_manager->network().get(request);
    const QString host = pageUrl.host().toLower();
    QPointer<GlimletWindow> self(this);
    // The total is -1 while the length is unknown, so the received count is checked as well.
    // abort() still leads to finished, where the reply is released.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > kFaviconMaxBytes || total > kFaviconMaxBytes) reply->abort();
    });
    // The reply is its own context, so this runs and releases it even when the window is gone; the
    // check of self then returns before the window is touched.
    connect(reply, &QNetworkReply::finished, reply, [reply, self, host] {
        reply->deleteLater();
        if (!self || reply->error() != QNetworkReply::NoError) return;
        // One byte past the limit tells a body of exactly kFaviconMaxBytes, which is accepted,
        // from a longer one.
        const QByteArray data = reply->read(kFaviconMaxBytes + 1);
        if (data.isEmpty() || data.size() > kFaviconMaxBytes) return;
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // The size is read before decoding, so a small file that unpacks to a huge image does not
        // take the memory for it. Some formats report no size, hence the second check on the
        // decoded image. 1024 x 256 is exactly 262144 pixels and passes; 513 x 512 does not.
        const QSize size = reader.size();
        if (size.isValid() && qint64(size.width()) * size.height() > kFaviconMaxPixels) return;
        QImage image = reader.read();
        if (image.isNull() || qint64(image.width()) * image.height() > kFaviconMaxPixels) return;
        self->applyFavicon(host, image);
    });
}

// Replies arrive at their own time, so the host they were requested for is compared with
// lockedHost here; one for another host is dropped.
void GlimletWindow::applyFavicon(const QString& host, const QImage& favicon) {
    if (host != lockedHost || !m_titleButton || favicon.isNull()) return;
    QIcon icon;
    // The proportions are kept: a 64 x 32 favicon becomes 16 x 8 and 32 x 16.
    for (const int pixels : {kIconPixels, kIconPixels * 2})
        icon.addPixmap(QPixmap::fromImage(smoothScaledPicture(favicon, favicon.size().scaled(pixels, pixels, Qt::KeepAspectRatio))));
    m_titleButton->setIcon(icon);
    m_titleButton->setProperty("titleIcon", QStringLiteral("favicon"));
    // The icon is part of the button's size hint, so the fixed size has to be worked out again.
    updateTitleItemSize();
}

}  // namespace ostrel::host
