#pragma once

// PNG files written byte by byte, so a test holds every colour type and bit depth the format has
// (Qt's own writer picks one per image format and never writes, say, 2-bit grey).
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <gtest/gtest.h>

namespace ostrel::test {

struct PngKind {
    const char* name;
    /// 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA.
    int colourType;
    int bitDepth;
    /// With a tRNS chunk (grey, RGB and palette only): the left colour is transparent (palette:
    /// half transparent).
    bool transparency = false;
    /// A palette of one colour and every pixel of it, as image tools store a single-colour picture.
    bool flat = false;
};

/// Every colour type at every bit depth it allows, with and without transparency where the type
/// takes a tRNS chunk (but 16-bit RGB with one, which Qt cannot read), and the flat 1-bit palette
/// picture.
QList<PngKind> allPngKinds();

/// A picture of `kind`: its left half one colour, its right half another. `stored`: its pixel data
/// left uncompressed, as some tools write it, so the file is as large as its pixels.
struct PngPicture {
    QByteArray bytes;
    QColor left;
    QColor right;
};
PngPicture twoTonePng(const PngKind& kind, int width, int height, bool stored = false);

/// Whether `image` shows the picture's two colours in the middle of each half (within `tolerance`
/// per channel; a fully transparent colour only needs alpha 0); the message says what differs.
::testing::AssertionResult showsTwoTones(const QImage& image, const PngPicture& picture, int tolerance = 3);

}  // namespace ostrel::test
