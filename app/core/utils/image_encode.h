#pragma once

#include <QByteArray>
#include <QImage>
#include <optional>

namespace ostrel {

/// The image encoded in `format` ("png", "jpeg", …) at `quality` (-1: the format's default);
/// absent when the writer fails.
std::optional<QByteArray> encodeImage(const QImage& image, const char* format, int quality = -1);

}  // namespace ostrel
