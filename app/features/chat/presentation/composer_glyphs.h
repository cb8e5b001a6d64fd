#pragma once

// The composer's action icons, drawn as strokes of one weight so they scale cleanly: quick
// phrases (bolt), emoji (smiley), attach (circled plus), screenshot (corner brackets), choose
// image (picture), choose file (page), and the ring that stands in for attach while a folder is
// being compressed.
#include <QColor>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>
#include <optional>

class QPainter;

namespace ostrel {

enum class ComposerGlyphKind { bolt, emoji, plus, screenshot, image, file };

/// Draws `kind` into the square `box` (its width sets the scale) in `color`; every line is
/// width / 16 wide with round caps and joins.
void paintComposerGlyph(QPainter& painter, ComposerGlyphKind kind, const QRectF& box, const QColor& color);

/// The compression ring in the square `box`: the full track circle, then the progress arc. With
/// a fraction the arc starts at the top and sweeps that share of a turn clockwise; without one a
/// quarter arc starts `spin` (0..1) of a turn past the top.
void paintComposerZipRing(QPainter& painter, const QRectF& box, const QColor& color, const QColor& trackColor,
                          std::optional<qreal> fraction, qreal spin);

/// One glyph in a size × size box.
class ComposerGlyph : public QWidget {
    Q_OBJECT
public:
    ComposerGlyph(ComposerGlyphKind kind, qreal size, const QColor& color, QWidget* parent = nullptr);

    ComposerGlyphKind kind() const { return m_kind; }
    QColor color() const { return m_color; }
    /// Repaints only when the colour differs.
    void setColor(const QColor& color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ComposerGlyphKind m_kind;
    qreal m_size;
    QColor m_color;
};

class ComposerBoltGlyph final : public ComposerGlyph {
    Q_OBJECT
public:
    ComposerBoltGlyph(qreal size, const QColor& color, QWidget* parent = nullptr)
        : ComposerGlyph(ComposerGlyphKind::bolt, size, color, parent) {}
};

class ComposerEmojiGlyph final : public ComposerGlyph {
    Q_OBJECT
public:
    ComposerEmojiGlyph(qreal size, const QColor& color, QWidget* parent = nullptr)
        : ComposerGlyph(ComposerGlyphKind::emoji, size, color, parent) {}
};

class ComposerPlusGlyph final : public ComposerGlyph {
    Q_OBJECT
public:
    ComposerPlusGlyph(qreal size, const QColor& color, QWidget* parent = nullptr)
        : ComposerGlyph(ComposerGlyphKind::plus, size, color, parent) {}
};

class ComposerScreenshotGlyph final : public ComposerGlyph {
    Q_OBJECT
public:
    ComposerScreenshotGlyph(qreal size, const QColor& color, QWidget* parent = nullptr)
        : ComposerGlyph(ComposerGlyphKind::screenshot, size, color, parent) {}
};

class ComposerImageGlyph final : public ComposerGlyph {
    Q_OBJECT
public:
    ComposerImageGlyph(qreal size, const QColor& color, QWidget* parent = nullptr)
        : ComposerGlyph(ComposerGlyphKind::image, size, color, parent) {}
};

class ComposerFileGlyph final : public ComposerGlyph {
    Q_OBJECT
public:
    ComposerFileGlyph(qreal size, const QColor& color, QWidget* parent = nullptr)
        : ComposerGlyph(ComposerGlyphKind::file, size, color, parent) {}
};

/// The compression ring in a fixed 24 × 24 box, the ring itself size × size in its centre. While
/// the total is unknown (no fraction) a quarter arc keeps circling, one turn a second.
class ComposerZipProgressGlyph final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBox = 24;
    static constexpr std::chrono::milliseconds kTurn{1000};

    ComposerZipProgressGlyph(qreal size, const QColor& color, const QColor& trackColor, std::optional<qreal> fraction,
                             QWidget* parent = nullptr);

    void setFraction(std::optional<qreal> fraction);
    std::optional<qreal> fraction() const { return m_fraction; }
    void setColors(const QColor& color, const QColor& trackColor);
    /// For tests: the spin, step with setCurrentTime.
    QVariantAnimation& spin() { return m_spin; }

    QSize sizeHint() const override { return {kBox, kBox}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_size;
    QColor m_color;
    QColor m_trackColor;
    std::optional<qreal> m_fraction;
    QVariantAnimation m_spin;
};

}  // namespace ostrel
