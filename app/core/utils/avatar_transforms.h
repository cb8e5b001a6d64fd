#pragma once

// The image steps of the avatar flow. Each takes encoded image bytes and returns encoded image
// bytes, and gives its input back unchanged when it cannot decode it, so a picture no codec here
// understands still reaches the upload as it was picked. They are pure and slow on big pictures:
// the flow runs them off the UI thread through runAvatarTransform.
#include <QByteArray>
#include <QImage>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// The longest side an uploaded avatar keeps, and the JPEG quality of re-encoded avatars.
inline constexpr int kAvatarUploadLongSide = 512;
inline constexpr int kAvatarJpegQuality = 90;

/// Decodes a picture of any format Qt detects, within the decoder's allocation limit, with its
/// orientation applied; absent when it cannot.
std::optional<QImage> decodeAvatarImage(const QByteArray& bytes);

/// A picture with transparent pixels drawn over white, without an alpha channel, as PNG; any
/// other picture unchanged.
QByteArray flattenAvatarTransparency(const QByteArray& bytes);

/// A picture whose longer side exceeds 512 shrunk to 512 on that side and encoded as JPEG of
/// quality 90; a smaller one unchanged, byte for byte.
QByteArray downscaleAvatarForUpload(const QByteArray& bytes);

/// The picture turned by 90 degrees clockwise, as JPEG of quality 90.
QByteArray rotateAvatar90Cw(const QByteArray& bytes);

/// Runs one of the transforms above in a background worker; the bytes are copied in and out.
QCoro::Task<QByteArray> runAvatarTransform(QByteArray (*transform)(const QByteArray&), QByteArray bytes);

}  // namespace ostrel
