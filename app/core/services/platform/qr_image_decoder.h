#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class MethodChannelBus;

/// Reads one QR code in `image` (RGB samples, hybrid binarizer, trying harder); nullopt when none
/// is found. Safe to run on any thread.
std::optional<QString> scanQrImage(const QImage& image);

/// Longer side of the second, cheaper scan of a large image.
inline constexpr int kQrDownscaleSide = 1600;

/// Scans `image` at full size and, when that finds nothing and its longer side exceeds 1600 pixels,
/// once more resized (aspect ratio kept) to a longer side of 1600. `scan` is the scanner;
/// scanQrImage by default.
std::optional<QString> decodeQrImage(const QImage& image,
                                     const std::function<std::optional<QString>(const QImage&)>& scan = scanQrImage);

/// decodeQrImage on an image file's bytes; nullopt for bytes that are no image.
std::optional<QString> decodeQrBytes(const QByteArray& bytes);

/// The text of a QR code in the image file at `path`: the host's "qr" channel first, then, when
/// that gives nothing or fails, our own decoder in a worker. Never fails; nullopt when no code was
/// found.
QCoro::Task<std::optional<QString>> decodeQrFromImagePath(MethodChannelBus* bus, QString path);

}  // namespace ostrel
