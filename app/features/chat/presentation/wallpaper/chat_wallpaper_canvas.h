#pragma once

// A conversation's background: the plain chat canvas colour, or its picture cropped to cover the
// area, darkened by the picture's scrim in the dark theme.
#include "app/features/chat/data/wallpaper_entry.h"
#include "app/framework/state/provider_subscription.h"

#include <QImage>
#include <QString>
#include <QWidget>
#include <optional>

namespace ostrel {

class ProviderContainer;

class ChatWallpaperCanvas : public QWidget {
    Q_OBJECT

public:
    ChatWallpaperCanvas(std::optional<WallpaperEntry> entry, std::optional<QString> imagePath,
                        QWidget* parent = nullptr);

    /// A canvas that follows `chatId`'s entry in the wallpaper store: the chat room's background.
    static ChatWallpaperCanvas* forChat(ProviderContainer& container, const QString& chatId, QWidget* parent = nullptr);

    void setWallpaper(std::optional<WallpaperEntry> entry, std::optional<QString> imagePath);

    /// The width a picture is decoded at for a screen `logicalWidth` wide: its device pixels,
    /// or 0 (the picture's natural width) when that is not positive.
    static int decodeWidthFor(int logicalWidth, qreal devicePixelRatio);

    /// Whether a decoded picture is drawn (false without one, or when it failed to load).
    bool showsPicture() const { return !m_picture.isNull(); }
    const QImage& picture() const { return m_picture; }
    /// The black layer's opacity over the picture in the theme in force; 0 for none.
    qreal scrimOpacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void loadPicture();

    std::optional<WallpaperEntry> m_entry;
    std::optional<QString> m_imagePath;
    QString m_decodedPath;
    QImage m_picture;
    ProviderSubscription m_subscription;
};

}  // namespace ostrel
