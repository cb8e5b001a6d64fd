/*
 * Round window buttons share a base class that handles the click, the tooltip and the hover
 * animation, while the subclasses paint the face. The hover watcher sends the tween towards 1 or
 * 0, and its value changes request repaints. In paintEvent the close dot reads the plain hover
 * state to decide on its cross, and the back dot uses the tween's progress to blend two palette
 * colours.
 */
#include "app/core/widgets/window_dots.h"

#include "app/core/theme/kit_colors.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/kit_paint.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/pointer.h"
#include "app/l10n/app_localizations.h"

#include <QPainter>

namespace ostrel {

namespace {
}

WindowDotButton::WindowDotButton(std::function<void()> onPressed, qreal size, std::function<QString()> tooltip,
                                 QWidget* parent)
    : QAbstractButton(parent),
      m_tooltip(std::move(tooltip)),
      m_size(size),
      m_hover(new motion::Tween(0.0, motion::kShort, motion::easeOutCubic(), this)),
      m_hoverWatch(this, [this](bool hovered) {
          m_hover->animateTo(hovered ? 1.0 : 0.0);
          // The close dot's cross follows the hover state and not the tween, so it is repainted at
          // once.
          update();
      }) {
    setFixedSize(24, 24);
    applyTooltip();
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    connect(m_hover, &motion::Tween::valueChanged, this, qOverload<>(&QWidget::update));
    // Runs on clicked, so after a complete press and release or a key activation. An empty
    // function is never connected, as calling it would throw.
    if (onPressed) connect(this, &QAbstractButton::clicked, this, [onPressed = std::move(onPressed)] { onPressed(); });
    repaintOnThemeChange(this);
}

void WindowDotButton::applyTooltip() {
    // Called without a test, and already during construction, so subclasses must pass a function
    // that is not empty.
    const QString tooltip = m_tooltip();
    setToolTip(tooltip);
    // The button has no text of its own, so assistive tools get the tooltip as its name.
    setAccessibleName(tooltip);
}

void WindowDotButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) applyTooltip();
    QAbstractButton::changeEvent(event);
}

bool WindowDotButton::isHovered() const { return m_hoverWatch.hovered(); }

QRectF WindowDotButton::circle() const {
    // With a size of 12 the circle starts at (24 - 12) / 2 = 6 and ends at 18 both ways. A size
    // above 24 gives a negative start and is clipped by the widget.
    return {(width() - m_size) / 2, (height() - m_size) / 2, m_size, m_size};
}

qreal WindowDotButton::hoverProgress() const { return m_hover->real(); }

MacTrafficLightClose::MacTrafficLightClose(std::function<void()> onPressed, qreal size, QWidget* parent)
    : WindowDotButton(std::move(onPressed), size, [] { return activeAppLocalizations().commonClose(); }, parent) {}

void MacTrafficLightClose::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(KitColors::windowCloseDot());
    const QRectF dot = circle();
    painter.drawEllipse(dot);
    if (!showsGlyph()) return;
    // Scales with the dot: 8 for a diameter of 12, 12 for one of 18.
    const qreal glyph = 8 * diameter() / 12;
    const QRectF box(dot.center().x() - glyph / 2, dot.center().y() - glyph / 2, glyph, glyph);
    AppIcons::paint(painter, box, icons::kClose, KitColors::windowCloseGlyph());
}

MacBackDot::MacBackDot(std::function<void()> onPressed, qreal size, QWidget* parent)
    : WindowDotButton(std::move(onPressed), size, [] { return activeAppLocalizations().commonBack(); }, parent) {}

void MacBackDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Fetched at each paint, so the repaint after a theme change picks up the new greys.
    const AppPalette palette = ThemeContext::instance().palette();
    painter.setBrush(lerpColor(palette.macDot, palette.macDotHover, hoverProgress()));
    painter.drawEllipse(circle());
}

}  // namespace ostrel
