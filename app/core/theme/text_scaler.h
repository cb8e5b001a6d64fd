#pragma once

#include <QtGlobal>

namespace ostrel {

/// Maps a style's font size to the size drawn. Every scale the desktop applies (the system's,
/// the density scale, the user's font scale) is linear, so a scaler is one factor; wrappers
/// compose by multiplying.
class TextScaler {
public:
    constexpr TextScaler() = default;
    static constexpr TextScaler linear(qreal factor) { return TextScaler(factor); }

    constexpr qreal scale(qreal fontSize) const { return fontSize * factor_; }
    constexpr qreal factor() const { return factor_; }
    /// This scaler applied after sizes were first multiplied by `factor`.
    constexpr TextScaler scaledBy(qreal factor) const { return TextScaler(factor_ * factor); }
    /// This scaler, but never enlarging beyond `maxFactor`: for compact rows (menus, bars) that
    /// must keep their height under a large page text scale.
    constexpr TextScaler clamped(qreal maxFactor) const {
        return factor_ > maxFactor ? TextScaler(maxFactor) : *this;
    }

    constexpr bool operator==(const TextScaler&) const = default;

private:
    constexpr explicit TextScaler(qreal factor) : factor_(factor) {}
    qreal factor_ = 1.0;
};

/// Draws desktop text slightly smaller than the toolkit default, more so on high-density
/// screens, where the default reads large.
struct DesktopDensityScale {
    static constexpr qreal factorFor(qreal devicePixelRatio) { return devicePixelRatio < 1.25 ? 0.95 : 0.875; }
    static TextScaler apply(const TextScaler& surrounding, qreal devicePixelRatio) {
        return surrounding.scaledBy(factorFor(devicePixelRatio));
    }
};

/// The user's font-size preference on top of the surrounding scale. A factor of exactly 1.0
/// leaves the surrounding scaler in place.
struct UserFontScale {
    static TextScaler apply(const TextScaler& surrounding, qreal scale) {
        return scale == 1.0 ? surrounding : surrounding.scaledBy(scale);
    }
};

}  // namespace ostrel
