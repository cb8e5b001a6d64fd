#pragma once

// The lock drawn in a direct chat's header and its encryption panel: closed, lifted, with a plus,
// or crossed out with a gap cleared around the slash.
#include <QColor>
#include <QImage>
#include <QWidget>

class QPainter;

namespace ostrel {

enum class EncryptionGlyphVariant { locked, open, addable, slashed };

/// Paints the glyph on the square of side `size` at the painter's origin.
void paintEncryptionGlyph(QPainter& painter, qreal size, EncryptionGlyphVariant variant, const QColor& color);

class EncryptionGlyph final : public QWidget {
    Q_OBJECT

public:
    EncryptionGlyph(EncryptionGlyphVariant variant, int size, QColor color, QWidget* parent = nullptr);

    void setLook(EncryptionGlyphVariant variant, QColor color);
    EncryptionGlyphVariant variant() const { return m_variant; }
    QColor color() const { return m_color; }
    QSize sizeHint() const override { return {m_size, m_size}; }
    /// How often the glyph was painted anew (it is cached between look changes).
    int paintCount() const { return m_paintCount; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    EncryptionGlyphVariant m_variant;
    int m_size;
    QColor m_color;
    QImage m_cache;
    int m_paintCount = 0;
};

}  // namespace ostrel
