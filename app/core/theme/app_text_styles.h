#pragma once

#include "app/core/theme/text_scaler.h"

#include <QColor>
#include <QFont>
#include <QStringList>
#include <optional>

namespace ostrel {

/// One text style: size in logical pixels, line height as a multiple of the size, weight on the
/// 100-900 scale, letter spacing in logical pixels, and an optional colour (invalid: the widget's
/// own text colour).
struct AppTextStyle {
    qreal size = 14.0;
    qreal height = 1.0;
    int weight = 400;
    qreal letterSpacing = 0.0;
    QColor color;

    struct Changes {
        std::optional<qreal> size;
        std::optional<qreal> height;
        std::optional<int> weight;
        std::optional<qreal> letterSpacing;
        std::optional<QColor> color;
    };
    [[nodiscard]] AppTextStyle copyWith(const Changes& changes) const;

    /// The font size drawn under `scaler`.
    qreal scaledSize(const TextScaler& scaler = {}) const { return scaler.scale(size); }
    /// The line box height under `scaler`, in logical pixels.
    qreal lineHeight(const TextScaler& scaler = {}) const { return scaledSize(scaler) * height; }
    /// The font of this style under `scaler`, with the app's font families and fallbacks.
    QFont font(const TextScaler& scaler = {}) const;

    bool operator==(const AppTextStyle&) const = default;
};

/// The app's type scale. The styles serve Latin and Chinese text alike, so each font carries a
/// CJK and an emoji fallback behind the Latin face.
struct AppTextStyles {
    /// "Noto Sans", then "Noto Sans CJK SC" and "Noto Color Emoji" for the glyphs it lacks.
    static const QStringList& fontFamilies();

    static const AppTextStyle& displayLarge();
    static const AppTextStyle& titleLarge();
    static const AppTextStyle& titleMedium();
    static const AppTextStyle& bodyLarge();
    static const AppTextStyle& bodyMedium();
    static const AppTextStyle& bodySmall();
    static const AppTextStyle& labelSmall();
    static const AppTextStyle& labelXs();
};

}  // namespace ostrel
