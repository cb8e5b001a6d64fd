/*
 * Draws small document glyphs as vector shapes and shows the one that stands for a forward's shape
 * in a fixed square. A new shape goes through glyphFor(), which builds and colours a fresh icon
 * widget, and the switcher then fades from the old widget to the new one. The icon theme is
 * resolved to a single ink colour before painting, and paintEvent() hands that ink to the paint
 * function of its glyph. The two overlapping glyphs are composed on a transparent image first,
 * because parts of them are erased again.
 */
#include "app/features/chat/presentation/room/forward_shape_badge.h"

#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/framework/widgets/motion.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <cmath>

namespace ostrel {

namespace {

// Coordinates in the paint functions are in these units; each function multiplies them by s = size
// / 24, so at size 12 a stroke of 1.8 units is 0.9 pixels wide.
constexpr qreal kForwardGlyphGridUnits = 24.0;
/// The font size the label's outline is taken at before it is scaled to the glyph.
constexpr int kForwardLabelReferencePixels = 100;

QPen forwardGlyphStroke(const QColor& color, qreal width) {
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

/// A transparent image covering a size × size square at the painter's origin at the resolution
/// the painter draws with, so what is cleared in it never reaches what lies below the glyph.
QImage forwardGlyphLayer(const QPainter& painter, qreal size) {
    // The determinant of the transform is its area scale, so the square root gives the scale of
    // one side. A device ratio of 2 under a painter scaled by 1.5 gives 2 × √2.25 = 3, and a glyph
    // of size 16 gets a 48 pixel layer.
    const qreal deviceRatio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const qreal ratio = std::max<qreal>(1.0, deviceRatio * std::sqrt(std::abs(painter.worldTransform().determinant())));
    // At least one pixel, since a painter cannot begin on an image without pixels.
    const int side = std::max(1, static_cast<int>(std::ceil(size * ratio)));
    QImage layer(side, side, QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, callers draw on the layer in the same logical units as on the target
    // painter.
    layer.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels, so it has to be emptied before drawing.
    layer.fill(Qt::transparent);
    return layer;
}

void drawForwardGlyphLayer(QPainter& painter, const QImage& layer, qreal size) {
    painter.drawImage(QRectF(0, 0, size, size), layer);
}

// `grow` moves the four sides outwards and adds the same amount to the corner radius, so the grown
// outline runs parallel to the plain one.
QPainterPath forwardGlyphCard(qreal s, qreal left, qreal top, qreal right, qreal bottom, qreal grow = 0) {
    QPainterPath card;
    const qreal radius = (2.5 + grow) * s;
    card.addRoundedRect(QRectF(QPointF((left - grow) * s, (top - grow) * s), QPointF((right + grow) * s, (bottom + grow) * s)),
                        radius, radius);
    return card;
}

}  // namespace

QColor GlyphIconTheme::ink() const {
    // An alpha already in the colour is lost: a half transparent colour without an opacity comes
    // out opaque.
    QColor ink = color.value_or(ThemeContext::instance().palette().black);
    ink.setAlphaF(opacity.value_or(1.0));
    return ink;
}

void paintMdGlyph(QPainter& painter, const QColor& color, qreal size, const QString& label, qreal strokeWidth) {
    const qreal s = size / kForwardGlyphGridUnits;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPen stroke = forwardGlyphStroke(color, strokeWidth * s);

    // The outline runs from the cut corner round the page and back, so the corner stays open.
    QPainterPath page;
    page.moveTo(13 * s, 3 * s);
    page.lineTo(7 * s, 3 * s);
    // Arc angles count counter-clockwise from three o'clock. Starting at 90 and sweeping 90 goes
    // from the top of a circle of radius 2 to its left side, from (7, 3) to (5, 5).
    page.arcTo(QRectF(5 * s, 3 * s, 4 * s, 4 * s), 90, 90);
    page.lineTo(5 * s, 19 * s);
    page.arcTo(QRectF(5 * s, 17 * s, 4 * s, 4 * s), 180, 90);
    page.lineTo(17 * s, 21 * s);
    page.arcTo(QRectF(15 * s, 17 * s, 4 * s, 4 * s), 270, 90);
    page.lineTo(19 * s, 9 * s);
    // The closing line runs from (19, 9) to (13, 3), the diagonal that is also the long side of
    // the fold.
    page.closeSubpath();
    painter.strokePath(page, stroke);

    QPainterPath fold;
    fold.moveTo(13 * s, 3 * s);
    fold.lineTo(13 * s, 9 * s);
    fold.lineTo(19 * s, 9 * s);
    fold.closeSubpath();
    painter.fillPath(fold, color);
    painter.strokePath(fold, stroke);

    // The label as an outline taken at a large size and scaled, so its width is exact at any size.
    QFont font;
    font.setFamilies(AppTextStyles::fontFamilies());
    font.setPixelSize(kForwardLabelReferencePixels);
    font.setWeight(QFont::Medium);
    QPainterPath text;
    text.addText(0, 0, font, label);
    const qreal referenceWidth = QFontMetricsF(font).horizontalAdvance(label);
    // Example at size 24, where s is 1: a label 200 wide at the reference size would be 14 wide at
    // font size 7. That is over 10, so the font size becomes 7 × 10 / 14 = 5 and the width 10.
    qreal fontSize = 7 * s;
    qreal width = referenceWidth * fontSize / kForwardLabelReferencePixels;
    if (width > 10 * s) {
        fontSize = 7 * s * (10 * s) / width;
        width = 10 * s;
    }
    QTransform place;
    // The translation comes before the scale, so the offset stays in glyph coordinates: the label
    // is centred on x = 12 with its baseline at 17.6.
    place.translate(12 * s - width / 2, 17.6 * s);
    place.scale(fontSize / kForwardLabelReferencePixels, fontSize / kForwardLabelReferencePixels);
    painter.fillPath(place.map(text), color);
    painter.restore();
}

void paintMdWithClipGlyph(QPainter& painter, const QColor& color, qreal size) {
    const qreal s = size / kForwardGlyphGridUnits;
    const QPointF clipCentre(17.8 * s, 17.8 * s);
    QImage layer = forwardGlyphLayer(painter, size);
    {
        QPainter onLayer(&layer);
        onLayer.setRenderHint(QPainter::Antialiasing);
        onLayer.save();
        // Together with the scale this maps the page from (5, 3)–(19, 21) to about (2.7, 1)–(14.7,
        // 16.5), which frees the bottom right for the clip. The restore below brings back plain
        // grid coordinates for the circle.
        onLayer.translate(-1.6 * s, -1.6 * s);
        onLayer.scale(0.86, 0.86);
        // Widened so the stroke is still 1.8 units once the page is scaled down.
        paintMdGlyph(onLayer, color, size, QStringLiteral("md"), 1.8 / 0.86);
        onLayer.restore();
        onLayer.setCompositionMode(QPainter::CompositionMode_Clear);
        onLayer.setPen(Qt::NoPen);
        // The clear mode ignores the colour; only the shape counts.
        onLayer.setBrush(color);
        // The clip's box reaches 5.5 units from the same centre, so a radius of 6.4 leaves a gap
        // of 0.9 beside it.
        onLayer.drawEllipse(clipCentre, 6.4 * s, 6.4 * s);
    }
    painter.save();
    drawForwardGlyphLayer(painter, layer, size);
    const qreal clipSide = 11 * s;
    AppIcons::paint(painter, QRectF(clipCentre - QPointF(clipSide / 2, clipSide / 2), QSizeF(clipSide, clipSide)),
                    icons::kAttachFile, color);
    painter.restore();
}

void paintAttachmentStackGlyph(QPainter& painter, const QColor& color, qreal size) {
    const qreal s = size / kForwardGlyphGridUnits;
    const QPen stroke = forwardGlyphStroke(color, 1.8 * s);
    QImage layer = forwardGlyphLayer(painter, size);
    {
        QPainter onLayer(&layer);
        onLayer.setRenderHint(QPainter::Antialiasing);
        onLayer.strokePath(forwardGlyphCard(s, 8, 3, 21, 16), stroke);
        onLayer.setCompositionMode(QPainter::CompositionMode_Clear);
        // The front card is drawn as an outline without a fill, so the back card would show
        // through it. Growing it by 0.9, half the stroke of 1.8, clears up to the outer edge of
        // the front outline.
        onLayer.fillPath(forwardGlyphCard(s, 3, 8, 16, 21, 0.9), color);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    drawForwardGlyphLayer(painter, layer, size);
    painter.strokePath(forwardGlyphCard(s, 3, 8, 16, 21), stroke);
    painter.restore();
}

ForwardGlyphIcon::ForwardGlyphIcon(ForwardGlyph glyph, qreal size, QWidget* parent)
    : QWidget(parent), m_glyph(glyph), m_size(size), m_ink(GlyphIconTheme{}.ink()) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
}

QSize ForwardGlyphIcon::sizeHint() const {
    // Rounded up so a fractional size is not cut off: 15.5 gets a box of 16.
    const int side = static_cast<int>(std::ceil(m_size));
    return {side, side};
}

void ForwardGlyphIcon::setIconTheme(const GlyphIconTheme& theme) {
    const QColor ink = theme.ink();
    if (ink == m_ink) return;
    m_ink = ink;
    update();
}

void ForwardGlyphIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    switch (m_glyph) {
        case ForwardGlyph::mdPage: paintMdGlyph(painter, m_ink, m_size, QStringLiteral("md")); break;
        case ForwardGlyph::zipPage: paintMdGlyph(painter, m_ink, m_size, QStringLiteral("zip")); break;
        case ForwardGlyph::mdWithClip: paintMdWithClipGlyph(painter, m_ink, m_size); break;
        case ForwardGlyph::attachmentStack: paintAttachmentStackGlyph(painter, m_ink, m_size); break;
    }
}

ForwardShapeBadge::ForwardShapeBadge(BatchForwardShape shape, qreal size, QWidget* parent)
    : QWidget(parent),
      m_shape(shape),
      m_size(size),
      m_switcher(new motion::CrossFadeSwitcher(this, motion::Duration(kFadeMs), motion::linear(), motion::linear())) {
    setFixedSize(sizeHint());
    // Set once, which is enough because the badge has a fixed size.
    m_switcher->setGeometry(rect());
    m_switcher->show(QVariant::fromValue(static_cast<int>(shape)), glyphFor(shape));
}

QSize ForwardShapeBadge::sizeHint() const {
    const int side = static_cast<int>(std::ceil(m_size));
    return {side, side};
}

// The widget is built without a parent and handed to the switcher. The single shape returns early,
// since its empty box takes no ink.
QWidget* ForwardShapeBadge::glyphFor(BatchForwardShape shape) {
    ForwardGlyphIcon* icon = nullptr;
    switch (shape) {
        case BatchForwardShape::single: {
            auto* empty = new QWidget;
            empty->setFixedSize(sizeHint());
            return empty;
        }
        case BatchForwardShape::markdown: icon = new MdFileIcon(m_size); break;
        case BatchForwardShape::markdownWithAttachments:
            icon = new ForwardGlyphIcon(ForwardGlyph::mdWithClip, m_size);
            break;
        case BatchForwardShape::attachmentsOnly: icon = new ForwardGlyphIcon(ForwardGlyph::attachmentStack, m_size); break;
        case BatchForwardShape::zipped: icon = new ZipFileIcon(m_size); break;
    }
    // Applies the theme last given to the badge, so a glyph built after setIconTheme() starts in
    // the right ink.
    icon->setIconTheme(m_theme);
    return icon;
}

void ForwardShapeBadge::setShape(BatchForwardShape shape) {
    if (shape == m_shape) return;
    m_shape = shape;
    m_switcher->show(QVariant::fromValue(static_cast<int>(shape)), glyphFor(shape));
}

void ForwardShapeBadge::setIconTheme(const GlyphIconTheme& theme) {
    // Kept for glyphs built later; the loop recolours the icons the switcher holds now, including
    // one still fading out there.
    m_theme = theme;
    for (ForwardGlyphIcon* icon : m_switcher->findChildren<ForwardGlyphIcon*>(Qt::FindDirectChildrenOnly))
        icon->setIconTheme(theme);
}

// The empty box of the single shape is a plain widget, so the cast turns it into null.
ForwardGlyphIcon* ForwardShapeBadge::glyph() const { return qobject_cast<ForwardGlyphIcon*>(m_switcher->current()); }

}  // namespace ostrel
