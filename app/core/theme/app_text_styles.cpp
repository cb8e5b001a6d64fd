/*
 * Defines the type scale as shared constant styles and turns a style into a QFont. Sizes stay in
 * logical pixels until font() applies the text scaler and converts to points. A QFont has no place
 * for the style's line height or colour, so code that draws text takes those from the style
 * itself.
 */
#include "app/core/theme/app_text_styles.h"

namespace ostrel {

namespace {

// Qt's logical DPI on the desktop is 96, so a point is 4/3 of a logical pixel. Sizing fonts in
// points keeps fractional scaled sizes (15 × 0.95) that pixel sizes would round away, and lets the
// desktop's font-DPI setting, which is how it scales text, apply on top.
constexpr qreal kPointsPerLogicalPixel = 72.0 / 96.0;

}  // namespace

// Unset fields keep this style's values. A colour that is set but invalid still counts as a change
// and returns the text to the widget's own colour.
AppTextStyle AppTextStyle::copyWith(const Changes& changes) const {
    AppTextStyle result = *this;
    if (changes.size) result.size = *changes.size;
    if (changes.height) result.height = *changes.height;
    if (changes.weight) result.weight = *changes.weight;
    if (changes.letterSpacing) result.letterSpacing = *changes.letterSpacing;
    if (changes.color) result.color = *changes.color;
    return result;
}

QFont AppTextStyle::font(const TextScaler& scaler) const {
    QFont font;
    font.setFamilies(AppTextStyles::fontFamilies());
    // Scaling comes first, then the conversion: 15 at a scale of 0.95 is 14.25 pixels, or 10.6875
    // points.
    font.setPointSizeF(scaledSize(scaler) * kPointsPerLogicalPixel);
    font.setWeight(static_cast<QFont::Weight>(weight));
    // Absolute spacing adds this many pixels between letters; Qt's percentage mode would read 0 as
    // no advance at all. The value is not multiplied by the scaler.
    font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

// The order is the fallback order, so the Latin face must stay first.
const QStringList& AppTextStyles::fontFamilies() {
    static const QStringList families{QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK SC"),
                                      QStringLiteral("Noto Color Emoji")};
    return families;
}

// The line box is size × height, here 28 × 1.14 = 31.92 logical pixels before scaling.
const AppTextStyle& AppTextStyles::displayLarge() {
    static const AppTextStyle style{.size = 28, .height = 1.14, .weight = 600, .letterSpacing = -0.5};
    return style;
}

const AppTextStyle& AppTextStyles::titleLarge() {
    static const AppTextStyle style{.size = 20, .height = 1.2, .weight = 600, .letterSpacing = -0.25};
    return style;
}

const AppTextStyle& AppTextStyles::titleMedium() {
    static const AppTextStyle style{.size = 17, .height = 1.29, .weight = 500, .letterSpacing = -0.1};
    return style;
}

const AppTextStyle& AppTextStyles::bodyLarge() {
    static const AppTextStyle style{.size = 17, .height = 1.47, .weight = 400, .letterSpacing = 0};
    return style;
}

const AppTextStyle& AppTextStyles::bodyMedium() {
    static const AppTextStyle style{.size = 15, .height = 1.5, .weight = 400, .letterSpacing = 0};
    return style;
}

const AppTextStyle& AppTextStyles::bodySmall() {
    static const AppTextStyle style{.size = 13, .height = 1.38, .weight = 400, .letterSpacing = 0};
    return style;
}

const AppTextStyle& AppTextStyles::labelSmall() {
    static const AppTextStyle style{.size = 11, .height = 1.27, .weight = 500, .letterSpacing = 0.1};
    return style;
}

const AppTextStyle& AppTextStyles::labelXs() {
    static const AppTextStyle style{.size = 10, .height = 1.0, .weight = 500, .letterSpacing = 0.2};
    return style;
}

}  // namespace ostrel
