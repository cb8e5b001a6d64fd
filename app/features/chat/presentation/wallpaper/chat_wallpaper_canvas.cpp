/*
 * Paints a chat background from a picture decoded ahead of time. setWallpaper() stores the entry
 * and path and has the file decoded at once, in the calling thread, to suit the screen's width;
 * paintEvent() then only scales that image, so resizing reads no file. forChat() feeds
 * setWallpaper() from the wallpaper store, now and on later changes.
 */
#include "app/features/chat/presentation/wallpaper/chat_wallpaper_canvas.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat/logic/chat_wallpaper_notifier.h"
#include "app/framework/state/providers.h"
#include "app/framework/widgets/picture_scaling.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QScreen>
#include <cmath>

namespace ostrel {

ChatWallpaperCanvas::ChatWallpaperCanvas(std::optional<WallpaperEntry> entry, std::optional<QString> imagePath,
                                         QWidget* parent)
    : QWidget(parent) {
    // Promises Qt that each paint covers the whole widget, so nothing is erased beforehand; the
    // full fill that opens paintEvent() keeps that promise.
    setAttribute(Qt::WA_OpaquePaintEvent);
    repaintOnThemeChange(this);
    setWallpaper(std::move(entry), std::move(imagePath));
}

ChatWallpaperCanvas* ChatWallpaperCanvas::forChat(ProviderContainer& container, const QString& chatId,
                                                  QWidget* parent) {
    auto* canvas = new ChatWallpaperCanvas(std::nullopt, std::nullopt, parent);
    auto apply = [canvas, chatId](ChatWallpaperNotifier& store) {
        const WallpaperEntry* entry = store.state().find(chatId);
        if (!entry) {
            canvas->setWallpaper(std::nullopt, std::nullopt);
            return;
        }
        canvas->setWallpaper(*entry, store.imagePathOf(*entry));
    };
    // Shows the current entry right away; the listener below handles later changes.
    apply(container.read(chatWallpaperProvider));
    // Held by the canvas because apply keeps a bare pointer to it.
    canvas->m_subscription = container.listen(chatWallpaperProvider, apply);
    return canvas;
}

void ChatWallpaperCanvas::setWallpaper(std::optional<WallpaperEntry> entry, std::optional<QString> imagePath) {
    // Store changes that leave this chat's entry and path alone stop here. A new entry with the
    // same path goes on: the picture is reused, and the repaint picks up its scrim.
    if (entry == m_entry && imagePath == m_imagePath) return;
    m_entry = std::move(entry);
    m_imagePath = std::move(imagePath);
    loadPicture();
    update();
}

int ChatWallpaperCanvas::decodeWidthFor(int logicalWidth, qreal devicePixelRatio) {
    // Rounds to the nearest pixel: 1366 * 1.25 = 1707.5 gives 1708.
    const long width = std::lround(logicalWidth * devicePixelRatio);
    return width > 0 ? int(width) : 0;
}

void ChatWallpaperCanvas::loadPicture() {
    if (!m_entry || !m_imagePath || m_imagePath->isEmpty()) {
        m_picture = QImage();
        m_decodedPath.clear();
        return;
    }
    // The old picture stays until the new one is decoded, so a change never flashes the base.
    if (*m_imagePath == m_decodedPath && !m_picture.isNull()) return;
    QImageReader reader(*m_imagePath);
    reader.setAutoTransform(true);
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Sized by the screen and not by the widget, which may still have no final size. Without a
    // screen the target stays unset.
    const int width = screen ? decodeWidthFor(screen->size().width(), screen->devicePixelRatio()) : 0;
    const QSize natural = reader.size();
    // Keeps the proportions: 4000 by 3000 at width 1920 becomes 1920 by 1440. The minimum of 1
    // stops a very flat picture from rounding to no height.
    QSize target;
    if (width > 0 && natural.isValid() && natural.width() > 0)
        target = QSize(width, std::max(1, int(std::lround(qreal(natural.height()) * width / natural.width()))));
    m_picture = readPictureAt(reader, target);
    // A failed read leaves no path recorded, so a later entry change with the same path tries the
    // file again.
    m_decodedPath = m_picture.isNull() ? QString() : *m_imagePath;
}

qreal ChatWallpaperCanvas::scrimOpacity() const {
    if (!m_entry || m_picture.isNull() || ThemeContext::instance().brightness() != Brightness::dark) return 0;
    // Clamped because the value becomes a colour's alpha, which must lie between 0 and 1.
    return std::clamp(m_entry->derived.scrim, 0.0, 1.0);
}

void ChatWallpaperCanvas::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    painter.fillRect(rect(), palette.chatCanvas);
    // Also keeps the divisions below from meeting a zero width or height.
    if (m_picture.isNull()) return;
    // Cover: scale until both sides are filled, centre, and crop what overflows.
    const qreal scale = std::max(qreal(width()) / m_picture.width(), qreal(height()) / m_picture.height());
    // A 1000 by 800 picture in a 400 by 800 widget has scale max(0.4, 1) = 1 and starts at x =
    // -300, losing 300 on each side.
    const QSizeF drawn(m_picture.width() * scale, m_picture.height() * scale);
    const QRectF target(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_picture);
    if (const qreal scrim = scrimOpacity(); scrim > 0) {
        QColor black = palette.black;
        black.setAlphaF(scrim);
        painter.fillRect(rect(), black);
    }
}

}  // namespace ostrel
