#pragma once

#include "app/core/theme/color/color_utils.h"
#include "app/features/chat/data/wallpaper_entry.h"
#include "app/framework/errors/app_exception.h"

#include <QByteArray>
#include <span>

namespace ostrel {

/// The picked file could not be used as a wallpaper: not an image, or too large to decode.
class WallpaperImageException : public AppException {
public:
    using AppException::AppException;
};

/// Width the image is decoded at for the palette: plenty for its dominant colours, cheap to
/// quantise.
inline constexpr int kWallpaperSampleWidth = 112;

/// The palette of an encoded image (any format Qt reads), decoded at kWallpaperSampleWidth
/// pixels wide with transparency ignored. Throws WallpaperImageException when the bytes are not
/// an image or the image is too large to decode. CPU-bound: call it off the UI thread.
WallpaperDerived deriveFromImageBytes(const QByteArray& bytes);

/// The palette of opaque ARGB pixels: its seed is the colour the quantiser and the ranking put
/// first; the image is neutral when nothing qualified or its colours are greyish on average; the
/// dark theme's scrim is stronger the brighter the image.
WallpaperDerived deriveFromPixels(std::span<const color::Argb> pixels);

}  // namespace ostrel
