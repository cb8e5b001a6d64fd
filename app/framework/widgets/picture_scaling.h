#pragma once

// Smooth scaling of decoded pictures that keeps their colours. Qt 6.4 scales a picture that has a
// colour table (a 1-, 2-, 4- or 8-bit palette PNG, grey below 8 bits or with a transparent grey, a
// GIF) by more than half, or one of a million pixels or more, and then converts the result back to
// the table format: a flat-colour 1-bit picture comes out as a black-and-white dither, an 8-bit one
// requantised to a fixed palette without its transparency. A 16-bit picture with alpha comes out
// with its alpha applied twice (its conversion to premultiplied 64-bit colour is wrong). QImageReader's scaled read takes the
// same roads. Every picture the app shows or sends smaller goes through these instead.
#include <QImage>
#include <QSize>

class QImageReader;

namespace ostrel {

/// Whether `format` keeps its pixels as indexes into a colour table.
bool hasColourTable(QImage::Format format);

/// `image` smoothly scaled to exactly `size` (the aspect ratio is the caller's), in a format Qt
/// scales in place: premultiplied 32-bit when there is alpha, else 32-bit (64-bit for a deeper
/// picture). A
/// picture with a colour table larger than `maxFullColourPixels` is first sampled down, keeping its
/// table, so its full-colour copy stays bounded.
QImage smoothScaledPicture(const QImage& image, const QSize& size, qint64 maxFullColourPixels = 64'000'000);

/// The reader's picture decoded at `size`, or at its own size when `size` is invalid or the same.
/// Decoders of 8-bit channels without a table scale while decoding (JPEG saves most of its work
/// so); any other picture is read whole and scaled by smoothScaledPicture. A null image when the picture cannot be read (the reader's
/// errorString() says why).
QImage readPictureAt(QImageReader& reader, const QSize& size);

}  // namespace ostrel
