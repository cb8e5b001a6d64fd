#pragma once

// The small glyph inside the selection bar's cancel text that tells how a forward of the selected
// messages will travel, and the document glyphs it is made of. Every glyph is a vector drawing on
// a 24-unit grid scaled to its size, so it stays sharp and follows the colour it sits in.
#include "app/features/chat/logic/forwarding.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

class QPainter;

namespace ostrel {

namespace motion {
class CrossFadeSwitcher;
}

/// The colour and opacity glyphs take from the icons around them: black and opaque when nothing
/// around sets them.
struct GlyphIconTheme {
    std::optional<QColor> color;
    std::optional<qreal> opacity;

    /// The colour with its alpha replaced by the opacity.
    QColor ink() const;
};

/// The page glyph with a folded corner and a short label ("md", "zip") in a size × size square at
/// the painter's origin; `strokeWidth` is in grid units. A label wider than 10 units at its font
/// size of 7 units is shrunk to exactly 10 units.
void paintMdGlyph(QPainter& painter, const QColor& color, qreal size, const QString& label = QStringLiteral("md"),
                  qreal strokeWidth = 1.8);
/// The "md" page shrunk towards the top left with a paper clip over its bottom right corner; the
/// page is cleared in a circle around the clip so no stroke runs under it.
void paintMdWithClipGlyph(QPainter& painter, const QColor& color, qreal size);
/// Two overlapping cards; the back card stops short of the front card's outline.
void paintAttachmentStackGlyph(QPainter& painter, const QColor& color, qreal size);

enum class ForwardGlyph { mdPage, zipPage, mdWithClip, attachmentStack };

/// One glyph in a size × size box, drawn in the ink of its icon theme.
class ForwardGlyphIcon : public QWidget {
    Q_OBJECT
public:
    ForwardGlyphIcon(ForwardGlyph glyph, qreal size, QWidget* parent = nullptr);

    ForwardGlyph glyph() const { return m_glyph; }
    /// Repaints only when the ink differs.
    void setIconTheme(const GlyphIconTheme& theme);
    QColor ink() const { return m_ink; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ForwardGlyph m_glyph;
    qreal m_size;
    QColor m_ink;
};

class MdFileIcon final : public ForwardGlyphIcon {
    Q_OBJECT
public:
    explicit MdFileIcon(qreal size, QWidget* parent = nullptr) : ForwardGlyphIcon(ForwardGlyph::mdPage, size, parent) {}
};

class ZipFileIcon final : public ForwardGlyphIcon {
    Q_OBJECT
public:
    explicit ZipFileIcon(qreal size, QWidget* parent = nullptr)
        : ForwardGlyphIcon(ForwardGlyph::zipPage, size, parent) {}
};

/// The glyph of a batch forward's shape in a size × size box: nothing for single messages (the
/// box keeps its place so the text around it does not move), the "md" page, the page with a clip,
/// the card stack, or the "zip" page. A change of shape cross-fades over 150 ms.
class ForwardShapeBadge final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFadeMs = 150;

    ForwardShapeBadge(BatchForwardShape shape, qreal size, QWidget* parent = nullptr);

    BatchForwardShape shape() const { return m_shape; }
    void setShape(BatchForwardShape shape);
    void setIconTheme(const GlyphIconTheme& theme);
    /// The glyph shown for the current shape; null for single messages.
    ForwardGlyphIcon* glyph() const;
    /// For tests: the cross-fade switcher, whose transition can be stepped.
    motion::CrossFadeSwitcher* switcher() const { return m_switcher; }

    QSize sizeHint() const override;

private:
    QWidget* glyphFor(BatchForwardShape shape);

    BatchForwardShape m_shape;
    qreal m_size;
    GlyphIconTheme m_theme;
    motion::CrossFadeSwitcher* m_switcher;
};

}  // namespace ostrel
