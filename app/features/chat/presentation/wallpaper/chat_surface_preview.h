#pragma once

// A live sample of a conversation's look: an incoming and an outgoing bubble and a time pill over
// its wallpaper, the outgoing bubble in the picture's colours while colour matching is on.
#include "app/core/theme/app_palette.h"
#include "app/core/theme/brightness.h"
#include "app/features/chat/data/wallpaper_entry.h"

#include <QColor>
#include <QString>
#include <QTime>
#include <QWidget>
#include <optional>

class QLabel;

namespace ostrel {

class ChatWallpaperCanvas;

struct SurfaceBubbleLook {
    QColor fill;
    QColor border;
    bool operator==(const SurfaceBubbleLook&) const = default;
};

/// The user's own bubble over `entry` (null: no wallpaper): the picture's container colour with a
/// hairline while its palette is in effect, the palette's own-bubble colours otherwise.
SurfaceBubbleLook chatSurfaceOwnBubble(const WallpaperEntry* entry, Brightness brightness, const AppPalette& palette);

class ChatSurfacePreview : public QWidget {
    Q_OBJECT

public:
    /// Empty texts take the sample lines; `timeOfDay` is what the pill shows.
    ChatSurfacePreview(std::optional<WallpaperEntry> entry, std::optional<QString> imagePath, QTime timeOfDay,
                       QString incomingText = {}, QString outgoingText = {}, QWidget* parent = nullptr);

    void setWallpaper(std::optional<WallpaperEntry> entry, std::optional<QString> imagePath);

    ChatWallpaperCanvas* canvas() const { return m_canvas; }
    /// The outgoing bubble's colours as drawn now.
    SurfaceBubbleLook ownBubbleLook() const;
    QString timeText() const;

private:
    class Bubble;

    std::optional<WallpaperEntry> m_entry;
    ChatWallpaperCanvas* m_canvas = nullptr;
    Bubble* m_incoming = nullptr;
    Bubble* m_outgoing = nullptr;
    QLabel* m_time = nullptr;
};

}  // namespace ostrel
