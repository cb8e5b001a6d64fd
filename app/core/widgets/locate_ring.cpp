/*
 * Plays a short ring animation around a wrapped widget, drawn by a separate overlay that is
 * parented to the enclosing viewport or window. A controller's signal or a changed flare tick
 * leads to play(), which restarts the animation and puts the overlay in place. Each animation step
 * then repositions the overlay and repaints it from the current progress. Because the overlay
 * lives outside the target, its layer, visibility and lifetime are tracked by hand through
 * placeOverlay() and the target's events.
 */
#include "app/core/widgets/locate_ring.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/kit_paint.h"
#include "app/framework/widgets/motion.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

namespace ostrel {

namespace {

constexpr qreal kRingRadius = 16;
constexpr qreal kRingStroke = 1.5;
/// Room the overlay keeps beyond the widest ring for the stroke and antialiasing.
constexpr int kRingOverlayMargin = 2;

// Adding the child to the layout makes the holder its parent, so the holder then owns it. A null
// child leaves an empty layout.
QVBoxLayout* holdChild(QWidget* holder, QWidget* child) {
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
    return layout;
}

}  // namespace

LocateFlare::LocateFlare(QWidget* child, int tick, QWidget* parent) : QWidget(parent), m_tick(tick) {
    holdChild(this, child);
}

void LocateFlare::setTick(int tick) {
    // Setting the same tick again emits nothing, so to repeat a ring the caller has to pass a
    // different value.
    if (tick == m_tick) return;
    m_tick = tick;
    Q_EMIT tickChanged(tick);
}

LocateFlare* LocateFlare::of(const QWidget* widget) {
    // The search starts at the parent, so a flare passed in here finds an outer flare and not
    // itself.
    for (QWidget* ancestor = widget ? widget->parentWidget() : nullptr; ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* flare = qobject_cast<LocateFlare*>(ancestor)) return flare;
    }
    return nullptr;
}

// With a spread of 12, the ring starts 12 outside at opacity 0, reaches 4 outside at full opacity
// when t is 0.18, stays there until 0.55 and has faded out at 1. The resting distance is a third
// of the spread.
LocateRingFrame locateRingFrame(qreal t, qreal spread) {
    static const QEasingCurve grow = motion::easeOutCubic();
    static const QEasingCurve fade = motion::easeInOut();
    const qreal grown = grow.valueForProgress(std::clamp(t / 0.18, 0.0, 1.0));
    const qreal faded = t <= 0.55 ? 0.0 : fade.valueForProgress(std::clamp((t - 0.55) / 0.45, 0.0, 1.0));
    const qreal held = spread / 3;
    return {held + (spread - held) * (1 - grown), (1 - faded) * grown};
}

/// Draws the ring of one target from a sibling laid over it, so the ring may reach past the
/// target's own bounds.
class LocateRingTarget::Overlay final : public QWidget {
public:
    Overlay(LocateRingTarget* target, QWidget* parent) : QWidget(parent), m_target(target) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!m_target) return;
        const LocateRingFrame frame = locateRingFrame(m_target->m_ring->currentValue().toReal(), m_target->m_spread);
        if (frame.opacity <= 0) return;
        // The overlay extends past the target by the spread plus the margin, so this inset leaves
        // the ring exactly inflate outside the target when the spread is whole. Spread 12 and
        // inflate 4 give an overlay 14 larger on each side and an edge of 10.
        const qreal edge = m_target->m_spread + kRingOverlayMargin - frame.inflate;
        const QRectF ring = QRectF(rect()).adjusted(edge, edge, -edge, -edge);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(withOpacity(ThemeContext::instance().palette().accent, frame.opacity), kRingStroke));
        painter.setBrush(Qt::NoBrush);
        const qreal radius = kRingRadius + frame.inflate;
        painter.drawRoundedRect(ring, radius, radius);
    }

private:
    QPointer<LocateRingTarget> m_target;
};

LocateRingTarget::LocateRingTarget(QWidget* child, qreal spread, LocateRingController* controller, QWidget* parent)
    : QWidget(parent), m_spread(spread), m_ring(new QVariantAnimation(this)) {
    holdChild(this, child);
    m_ring->setStartValue(0.0);
    m_ring->setEndValue(1.0);
    m_ring->setDuration(kRingDurationMs);
    // Placing the overlay on each step makes the ring follow a target that is scrolled by moving
    // one of its ancestors, which sends the target itself no move event.
    connect(m_ring, &QVariantAnimation::valueChanged, this, [this] {
        if (placeOverlay()) m_overlay->update();
    });
    connect(m_ring, &QVariantAnimation::finished, this, [this] {
        if (m_overlay) m_overlay->hide();
    });
    setController(controller);
    // Comes after the animation is set up, because a flare whose tick is already above 0 starts
    // the ring at once.
    attachFlare();
}

// The overlay is a child of the layer, so it would outlive the target if it were not deleted here.
// If the layer went first, the QPointer is null and the delete does nothing.
LocateRingTarget::~LocateRingTarget() { delete m_overlay.data(); }

void LocateRingTarget::setController(LocateRingController* controller) {
    if (controller == m_controller) return;
    disconnect(m_controllerLink);
    m_controller = controller;
    if (controller) m_controllerLink = connect(controller, &LocateRingController::flashed, this, &LocateRingTarget::play);
}

bool LocateRingTarget::isPlaying() const { return m_ring->state() == QAbstractAnimation::Running; }

void LocateRingTarget::play() {
    // start() does nothing on a running animation, so it is stopped first to let a second flash
    // begin again from 0.
    m_ring->stop();
    m_ring->start();
    showOverlay();
}

void LocateRingTarget::showOverlay() {
    QWidget* layer = ringLayer();
    // A target that has moved under another viewport or window needs a new overlay there, since
    // the old one is still a child of its former layer.
    if (layer && (!m_overlay || m_overlay->parentWidget() != layer)) {
        delete m_overlay.data();
        m_overlay = new Overlay(this, layer);
    }
    if (!placeOverlay()) return;
    m_overlay->show();
    m_overlay->raise();
}

// Picks the viewport of the nearest enclosing scroll area, or the window if none is met on the way
// up. Returns null for a target without a parent, in which case no overlay is created.
QWidget* LocateRingTarget::ringLayer() const {
    if (!parentWidget()) return nullptr;
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(ancestor->parentWidget());
        if (area && area->viewport() == ancestor) return ancestor;
        if (ancestor->isWindow()) return ancestor;
    }
    return window();
}

bool LocateRingTarget::placeOverlay() {
    if (!m_overlay) return false;
    // The target may leave its layer while the ring runs: a list's row recycled, its content kept
    // aside out of sight or taken into another row. Like every overlay the kit draws for another
    // widget, the ring shows only while that widget is shown under the overlay's layer.
    QWidget* layer = m_overlay->parentWidget();
    // This check has to come before mapTo(), which requires the layer to be an ancestor of the
    // target.
    if (!layer || !layer->isAncestorOf(this) || !isVisible()) {
        m_overlay->hide();
        return false;
    }
    const int margin = static_cast<int>(std::ceil(m_spread)) + kRingOverlayMargin;
    const QRect bounds(mapTo(layer, QPoint(0, 0)), size());
    m_overlay->setGeometry(bounds.adjusted(-margin, -margin, margin, margin));
    return true;
}

// The tick is read even if the flare is unchanged, so one raised before the target came under the
// flare still plays. Without a flare the tick counts as 0.
void LocateRingTarget::attachFlare() {
    LocateFlare* flare = LocateFlare::of(this);
    if (flare != m_flare) {
        disconnect(m_flareLink);
        m_flare = flare;
        if (flare) m_flareLink = connect(flare, &LocateFlare::tickChanged, this, &LocateRingTarget::readFlare);
    }
    readFlare();
}

void LocateRingTarget::readFlare() {
    const int tick = m_flare ? m_flare->tick() : 0;
    if (tick == m_lastTick) return;
    // Stored for 0 as well, so a flare going from 1 to 0 and back to 1 plays the ring again.
    m_lastTick = tick;
    if (tick > 0) play();
}

bool LocateRingTarget::event(QEvent* event) {
    switch (event->type()) {
        // ParentChange reaches only the widget that was itself reparented. A move of one of its
        // ancestors is caught by the flare lookup at the next Show.
        case QEvent::ParentChange:
            attachFlare();
            break;
        case QEvent::Show:
            attachFlare();
            // Shown again while the ring runs (its content back in a row): the ring follows it
            // there, on whatever layer it now sits under.
            if (isPlaying()) showOverlay();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            placeOverlay();
            break;
        case QEvent::Hide:
            if (m_overlay) m_overlay->hide();
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

}  // namespace ostrel
