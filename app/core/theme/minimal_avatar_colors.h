#pragma once

#include "app/core/theme/brightness.h"

#include <QColor>
#include <QString>
#include <array>

namespace ostrel {

/// Colours of a minimal (monogram) avatar.
struct MinimalAvatarPair {
    QColor background;
    QColor foreground;

    bool operator==(const MinimalAvatarPair&) const = default;
};

/// Solid-colour avatars: a fixed table of eight pairs per brightness picked by a hash of a seed
/// (a user id), or a pair derived from a tone sampled from the real avatar.
struct MinimalAvatarColors {
    /// hash = (hash × 31 + unit) mod 2^31 over the UTF-16 code units. The value is persisted
    /// elsewhere as an avatar fingerprint, so it must stay exactly this.
    static int stableHash(const QString& text);

    static const std::array<MinimalAvatarPair, 8>& table(Brightness brightness);

    /// The table pair of `seed`; an empty seed takes the first pair.
    static MinimalAvatarPair forSeed(const QString& seed, Brightness brightness);

    /// A pair keeping the hue of `tone`, with saturation clamped into a band and a fixed lightness
    /// per brightness, so any sampled tone yields a readable pair.
    static MinimalAvatarPair forTone(const QColor& tone, Brightness brightness);
};

/// The one character drawn in a minimal avatar: the last CJK ideograph cluster of the trimmed
/// name (a Chinese full name shows its given name), otherwise its first grapheme cluster, and "?"
/// for a blank name.
QString minimalMonogramGlyph(const QString& name);

}  // namespace ostrel
