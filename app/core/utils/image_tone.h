#pragma once

#include <QColor>
#include <QImage>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// True when the image has an alpha channel and at least one pixel is not fully opaque.
bool imageHasTransparency(const QImage& image);

/// The dominant colourful tone of an avatar, sampled at 32 x 32 pixels (never upscaled): the
/// weighted mean hue of its saturated, mid-bright opaque pixels, as an opaque colour of that hue
/// and mean saturation at value 0.6. Absent for grey or transparent images, when colourful pixels
/// are under 8 % of the opaque ones, or when their hues are too scattered.
std::optional<QColor> dominantTone(const QImage& image);

/// Loads an avatar with `load` and samples its tone; a failed or empty load gives absent.
QCoro::Task<std::optional<QColor>> sampleAvatarTone(std::function<QCoro::Task<QImage>()> load);

}  // namespace ostrel
