#pragma once

#include "app/core/theme/brightness.h"
#include "app/core/theme/color/color_utils.h"
#include "app/framework/json/json_fwd.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel {

/// Colours derived from a wallpaper for one brightness, as 0xAARRGGBB.
struct WallpaperRoles {
    color::Argb container = 0;    ///< fill of the user's own bubbles
    color::Argb onContainer = 0;  ///< a tone that contrasts with container
    color::Argb accent = 0;       ///< a middle tone of the same hue

    /// [container, onContainer, accent].
    Json toJson() const;
    static std::optional<WallpaperRoles> fromJson(const Json& json);

    bool operator==(const WallpaperRoles&) const = default;
};

/// The palette derived from a wallpaper image.
struct WallpaperDerived {
    color::Argb seed = 0;  ///< the image's dominant colour
    bool neutral = false;  ///< the image has no usable colour: bubbles keep their usual colours
    double scrim = 0;      ///< opacity of the black layer over the image in the dark theme
    WallpaperRoles light;
    WallpaperRoles dark;

    const WallpaperRoles& rolesFor(Brightness brightness) const {
        return brightness == Brightness::dark ? dark : light;
    }

    Json toJson() const;
    static std::optional<WallpaperDerived> fromJson(const Json& json);

    bool operator==(const WallpaperDerived&) const = default;
};

/// One conversation's wallpaper.
struct WallpaperEntry {
    static inline const QString defaultVariant = QStringLiteral("default");

    QString image;       ///< file name inside the wallpaper directory
    QString sourceName;  ///< name of the file the user picked; may be empty
    bool follow = true;  ///< colour match: the user's bubbles take the derived colours
    QString variant = defaultVariant;
    WallpaperDerived derived;

    struct Changes {
        std::optional<bool> follow;
    };
    [[nodiscard]] WallpaperEntry copyWith(const Changes& changes) const;

    /// Whether the user's bubbles take the derived colours now.
    bool paletteInEffect() const { return follow && !derived.neutral; }

    Json toJson() const;
    /// Nullopt when "image" or a readable "derived" is missing.
    static std::optional<WallpaperEntry> fromJson(const Json& json);

    bool operator==(const WallpaperEntry&) const = default;
};

/// Conversation id to wallpaper, in insertion order (a replaced entry keeps its place).
/// An immutable value: changes return a new map.
class WallpaperMap {
public:
    using Item = std::pair<QString, WallpaperEntry>;

    const WallpaperEntry* find(const QString& conversationId) const;
    [[nodiscard]] WallpaperMap with(const QString& conversationId, WallpaperEntry entry) const;
    [[nodiscard]] WallpaperMap without(const QString& conversationId) const;

    bool isEmpty() const { return m_items.empty(); }
    qsizetype size() const { return qsizetype(m_items.size()); }
    auto begin() const { return m_items.cbegin(); }
    auto end() const { return m_items.cend(); }

    bool operator==(const WallpaperMap&) const = default;

private:
    std::vector<Item> m_items;
};

}  // namespace ostrel
