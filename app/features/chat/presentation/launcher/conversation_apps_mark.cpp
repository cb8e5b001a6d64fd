/*
 * Paints the face of a button from three flags: apps present, open and hovered. The setters ignore
 * a value that is already set. Open and hover changes go through retarget(), which sends the fill
 * and scale tweens to new targets, and each tween step asks for a repaint. paintEvent() takes the
 * fill and the scale from the tweens and the line and glyph colours straight from the current
 * palette, so it holds no state of its own.
 */
#include "app/features/chat/presentation/launcher/conversation_apps_mark.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/theme_follow.h"

#include <QPainter>
#include <QPainterPath>

namespace ostrel {

namespace {

constexpr qreal kAppsMarkArea = 20;
// Two squares in the 20 area leave a gap of 20 - 2 * 8.8 = 2.4 between them.
constexpr qreal kAppsMarkSquare = 8.8;
constexpr qreal kAppsMarkRadius = kAppsMarkSquare * 0.32;
constexpr qreal kAppsMarkStroke = kAppsMarkSquare * 0.17;
// Larger than the square it replaces: it reaches (11.44 - 8.8) / 2 = 1.32 past each side, and
// further when scaled.
constexpr qreal kAppsMarkGlyph = 11.44;
constexpr qreal kAppsMarkOpenScale = 1.2;
constexpr qreal kAppsMarkBoxRadius = 10;

}  // namespace

ConversationAppsMark::ConversationAppsMark(QWidget* parent)
    : QWidget(parent),
      m_fill(QColor(Qt::transparent), kDuration, motion::easeOutCubic(), this),
      m_scale(1.0, kDuration, motion::easeOutCubic(), this) {
    setObjectName(QStringLiteral("conversationAppsMark"));
    setFixedSize(kBox, kBox);
    // Presses fall through to the button underneath, so the hover state has to be handed in
    // through setHovered().
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&m_fill, &motion::Tween::valueChanged, this, qOverload<>(&QWidget::update));
    connect(&m_scale, &motion::Tween::valueChanged, this, qOverload<>(&QWidget::update));
    // A new theme shows its own tint at once rather than fading from the old one.
    followTheme(this, [this] {
        m_fill.jumpTo(fillTarget());
        // The outlines and the glyph are not tweened, so they need this repaint to pick up the new
        // palette.
        update();
    });
}

void ConversationAppsMark::setHasApps(bool hasApps) {
    if (m_hasApps == hasApps) return;
    m_hasApps = hasApps;
    update();
}

void ConversationAppsMark::setOpen(bool open) {
    if (m_open == open) return;
    m_open = open;
    retarget();
}

void ConversationAppsMark::setHovered(bool hovered) {
    if (m_hovered == hovered) return;
    m_hovered = hovered;
    retarget();
}

QColor ConversationAppsMark::fillTarget() const {
    const AppPalette palette = ThemeContext::instance().palette();
    // Open wins over hovered, so moving the pointer away leaves the tint of an open launcher
    // alone.
    if (m_open) return palette.accentSoft;
    if (m_hovered) return palette.hoverFill;
    // Transparent in the hover colour, so fading out never passes through black.
    QColor none = palette.hoverFill;
    none.setAlpha(0);
    return none;
}

void ConversationAppsMark::retarget() {
    m_fill.animateTo(fillTarget());
    m_scale.animateTo(m_open ? kAppsMarkOpenScale : 1.0);
}

void ConversationAppsMark::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, kBox, kBox);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill.color());
    painter.drawRoundedRect(box, kAppsMarkBoxRadius, kAppsMarkBoxRadius);

    const QRectF area(box.center().x() - kAppsMarkArea / 2, box.center().y() - kAppsMarkArea / 2, kAppsMarkArea,
                      kAppsMarkArea);
    painter.save();
    // The enlarged glyph would stick out at the top and right; the clip cuts it at the edge of the
    // area.
    painter.setClipRect(area);
    const qreal far = kAppsMarkArea - kAppsMarkSquare;
    const QPointF corners[] = {{0, 0}, {far, 0}, {0, far}, {far, far}};
    // The outline lies inside each square, so the squares keep their size whatever the stroke.
    const qreal inset = kAppsMarkStroke / 2;
    painter.setPen(QPen(palette.textPrimary, kAppsMarkStroke));
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < 4; ++i) {
        // Index 1 is the top-right corner, left free for the glyph.
        if (i == 1 && m_hasApps) continue;
        const QRectF square(area.topLeft() + corners[i], QSizeF(kAppsMarkSquare, kAppsMarkSquare));
        // The path runs half a stroke inside the square, so its radius shrinks by the same amount
        // and the outer edge keeps the full radius.
        painter.drawRoundedRect(square.adjusted(inset, inset, -inset, -inset), kAppsMarkRadius - inset,
                                kAppsMarkRadius - inset);
    }
    if (m_hasApps) {
        const QPointF centre = area.topLeft() + corners[1] + QPointF(kAppsMarkSquare / 2, kAppsMarkSquare / 2);
        // With the origin at the square's centre, the scale grows the glyph evenly around that
        // point.
        painter.translate(centre);
        painter.scale(m_scale.real(), m_scale.real());
        AppIcons::paint(painter, QRectF(-kAppsMarkGlyph / 2, -kAppsMarkGlyph / 2, kAppsMarkGlyph, kAppsMarkGlyph),
                        icons::kApps, palette.accent);
    }
    painter.restore();
}

}  // namespace ostrel
