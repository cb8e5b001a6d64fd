/*
 * Draws a turning arc and a thin bar, both timed by a looping animation that runs from 0 to 1 and
 * asks its widget to repaint as it changes. Each paintEvent reads the animation's current value as
 * the phase, so no other frame state is kept. The spinner's cycle follows show and hide events
 * alone; the bar's also depends on whether it holds a value, which syncAnimation weighs together
 * with visibility.
 */
#include "app/core/widgets/progress_indicators.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// The owner is both parent and connection context, so the animation goes away with the widget. It
// is returned stopped and, once started, loops until stop() is called.
QVariantAnimation* makeIndeterminateCycle(QWidget* owner) {
    auto* animation = new QVariantAnimation(owner);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(kIndeterminateCycleMs);
    animation->setLoopCount(-1);
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner, [owner] { owner->update(); });
    return animation;
}

}  // namespace

void paintIndeterminateArc(QPainter& painter, const QRectF& box, const QColor& color, qreal strokeWidth, qreal phase) {
    const qreal inset = strokeWidth / 2;
    const QRectF arcBox = box.adjusted(inset, inset, -inset, -inset);
    // The arc shrinks from three quarters to a short tail and back while the whole turns twice.
    const qreal breathe = 0.5 + 0.5 * std::cos(phase * 2 * M_PI);
    // Phase 0 gives a span of 270 and a start of -30, phase 0.5 gives 40 and -270, and phase 1
    // gives 270 and -750, the same angle as -30, so the loop has no jump.
    const qreal spanDegrees = 40 + 230 * breathe;
    const qreal startDegrees = 90 - phase * 720 - breathe * 120;
    QPen pen(color, strokeWidth, Qt::SolidLine, Qt::RoundCap);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // drawArc counts in sixteenths of a degree, counter-clockwise when positive; the negative span
    // runs clockwise.
    painter.drawArc(arcBox, static_cast<int>(startDegrees * 16), static_cast<int>(-spanDegrees * 16));
    painter.restore();
}

CircularProgressIndicator::CircularProgressIndicator(qreal diameter, qreal strokeWidth, QWidget* parent)
    : QWidget(parent), m_diameter(diameter), m_strokeWidth(strokeWidth), m_spin(makeIndeterminateCycle(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
}

void CircularProgressIndicator::setColor(const QColor& color) {
    if (color == m_color) return;
    m_color = color;
    update();
}

QSize CircularProgressIndicator::sizeHint() const {
    // Rounded up so a fractional diameter fits: 17.5 gives a side of 18, and paintEvent centres
    // the arc with 0.25 to spare around it.
    const int side = static_cast<int>(std::ceil(m_diameter));
    return {side, side};
}

void CircularProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF box((width() - m_diameter) / 2, (height() - m_diameter) / 2, m_diameter, m_diameter);
    paintIndeterminateArc(painter, box, m_color, m_strokeWidth, m_spin->currentValue().toReal());
}

void CircularProgressIndicator::showEvent(QShowEvent*) { m_spin->start(); }

void CircularProgressIndicator::hideEvent(QHideEvent*) { m_spin->stop(); }

LinearProgressIndicator::LinearProgressIndicator(qreal height, QWidget* parent)
    : QWidget(parent), m_height(height), m_sweep(makeIndeterminateCycle(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(static_cast<int>(std::ceil(height)));
}

void LinearProgressIndicator::setValue(std::optional<qreal> value) {
    // Clamped before the comparison, so 1.2 after 1.0 counts as no change. An empty value passes
    // through and selects the sweep.
    if (value) value = std::clamp(*value, 0.0, 1.0);
    if (value == m_value) return;
    m_value = value;
    syncAnimation();
    update();
}

void LinearProgressIndicator::setColors(const QColor& track, const QColor& value) {
    m_track = track;
    m_valueColor = value;
    update();
}

void LinearProgressIndicator::setRadius(qreal radius) {
    m_radius = radius;
    update();
}

bool LinearProgressIndicator::isAnimating() const { return m_sweep->state() == QAbstractAnimation::Running; }

QSize LinearProgressIndicator::sizeHint() const { return {100, static_cast<int>(std::ceil(m_height))}; }

// The zero width lets a layout squeeze the bar below its preferred 100.
QSize LinearProgressIndicator::minimumSizeHint() const { return {0, static_cast<int>(std::ceil(m_height))}; }

void LinearProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath clip;
    clip.addRoundedRect(bounds, m_radius, m_radius);
    painter.setClipPath(clip);
    painter.fillRect(bounds, m_track);
    if (m_value) {
        painter.fillRect(QRectF(bounds.left(), bounds.top(), bounds.width() * *m_value, bounds.height()), m_valueColor);
        return;
    }
    // A segment a third of the width sweeps from beyond the left edge to beyond the right one. It
    // starts a third of the way in, so even a brief showing (the refresh flash) shows it moving.
    const qreal phase = std::fmod(m_sweep->currentValue().toReal() + 1.0 / 3, 1.0);
    const qreal segment = bounds.width() / 3;
    // At width 300 the segment is 100 wide and left runs from -100 to 300, so the wrap happens out
    // of sight; the first frame sits at about 33.
    const qreal left = -segment + phase * (bounds.width() + segment);
    painter.fillRect(QRectF(left, bounds.top(), segment, bounds.height()), m_valueColor);
}

void LinearProgressIndicator::showEvent(QShowEvent*) { syncAnimation(); }

void LinearProgressIndicator::hideEvent(QHideEvent*) { m_sweep->stop(); }

// Must run after a change of value or on being shown. Clearing the value while hidden starts
// nothing; the sweep waits for showEvent to call this again.
void LinearProgressIndicator::syncAnimation() {
    if (!m_value && isVisible()) {
        if (m_sweep->state() != QAbstractAnimation::Running) m_sweep->start();
    } else {
        m_sweep->stop();
    }
}

}  // namespace ostrel
