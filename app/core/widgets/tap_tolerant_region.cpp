/*
 * Two wrapper widgets watch raw pointer events around a child that fills them edge to edge. The
 * tap region remembers one pointer from its press and decides on release, by distance and elapsed
 * time, whether to run the callback. The hold wrapper starts a tween and a one-shot timer together
 * on a press. The timer plays the spring-back once the hold completes, while an earlier release,
 * cancel or drift goes through cancel(), which stops the timer and reverses the tween from where
 * it got to.
 */
#include "app/core/widgets/tap_tolerant_region.h"

#include <QLineF>
#include <QVBoxLayout>

namespace ostrel {

namespace {

void fillWith(QWidget* parent, QWidget* child) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
}

}  // namespace

TapTolerantRegion::TapTolerantRegion(QWidget* child, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent),
      m_onTap(std::move(onTap)),
      m_pointer(
          this, [this](const pointer::PointerEvent& event) { onPointer(event); }, pointer::PointerListener::Touch::points) {
    fillWith(this, child);
    if (m_onTap) {
        pointer::setAccessible(this, QAccessible::Button, accessibleName(), [this] {
            // A copy: the tap may destroy this region.
            if (const std::function<void()> tap = m_onTap) tap();
        });
    }
}

void TapTolerantRegion::onPointer(const pointer::PointerEvent& event) {
    using Kind = pointer::PointerEvent::Kind;
    switch (event.kind) {
    case Kind::down:
        if (m_activePointer) {
            // A second pointer makes it a gesture of another kind.
            m_activePointer.reset();
            // The second press is not tracked either, so the releases of both pointers fall out at
            // the id check below unless a new press comes first.
            return;
        }
        // An equality rather than a bit test: left pressed while right is already held does not
        // start a tap.
        if (event.buttons == Qt::LeftButton) {
            m_activePointer = event.pointerId;
            m_downPosition = event.position;
            m_downTimestampMs = event.timestampMs;
        } else {
            m_activePointer.reset();
        }
        return;
    case Kind::up: {
        // An empty optional differs from every id, so a release without a tracked press also ends
        // here.
        if (m_activePointer != event.pointerId) return;
        m_activePointer.reset();
        // Only the end points count, since moves are ignored: a pointer that wanders off and
        // returns still taps. A drift of (10, 14) is about 17.2 and passes, (10, 15) is about
        // 18.03 and does not.
        const bool near = QLineF(m_downPosition, event.position).length() <= kMaxDrift;
        const bool quick = event.timestampMs - m_downTimestampMs < kMaxDurationMs;
        if (!near || !quick) return;
        if (const std::function<void()> tap = m_onTap) tap();
        return;
    }
    case Kind::cancel:
        if (m_activePointer == event.pointerId) m_activePointer.reset();
        return;
    case Kind::move: return;
    }
}

LongPressHold::LongPressHold(Scheduler& scheduler, QWidget* child, bool enabled, QWidget* parent)
    : QWidget(parent),
      m_scheduler(scheduler),
      m_enabled(enabled),
      m_progress(0.0, kHold, motion::linear()),
      m_pointer(this, [this](const pointer::PointerEvent& event) { onPointer(event); }) {
    fillWith(this, child);
    connect(&m_progress, &motion::Tween::valueChanged, this, [this] { motion::setScale(this, scale()); });
}

// At progress 0.7, halfway through the visible part, the scale is 1 - 0.02 * 0.5 = 0.99.
qreal LongPressHold::scale() const { return 1.0 - kShrink * motion::interval(m_progress.real(), 0.4, 1.0); }

void LongPressHold::onPointer(const pointer::PointerEvent& event) {
    using Kind = pointer::PointerEvent::Kind;
    switch (event.kind) {
    case Kind::down:
        // Leaves m_downPosition empty, so the moves that follow are ignored too.
        if (!m_enabled || motion::reducedMotion()) return;
        m_downPosition = event.position;
        // Drops what is left of an earlier spring-back, so the shrink starts from zero and keeps
        // step with the timer.
        m_progress.jumpTo(0.0);
        m_progress.animateTo(1.0, kHold, motion::linear());
        m_timer = m_scheduler.singleShot(kHold, this, [this] {
            // The long press fires now: spring back from the full shrink.
            m_progress.jumpTo(1.0);
            m_progress.animateTo(0.0, kSpringBack, motion::linear());
        });
        return;
    case Kind::move:
        // cancel() empties the position, so further moves of the same press do not restart the
        // reversal.
        if (m_downPosition && QLineF(*m_downPosition, event.position).length() > kMaxDrift) cancel();
        return;
    case Kind::up:
    case Kind::cancel: cancel(); return;
    }
}

void LongPressHold::cancel() {
    m_downPosition.reset();
    m_timer.cancel();
    const qreal value = m_progress.real();
    // A release right after the press can find the value still at zero; the duration below would
    // then be 0 ms.
    if (value <= 0.0) {
        m_progress.jumpTo(0.0);
    } else {
        // Reversing covers what was reached at the spring-back's speed.
        const auto duration = std::chrono::milliseconds(qRound(kSpringBack.count() * value));
        // Let go at 0.5, the way back takes 150 * 0.5 = 75 ms.
        m_progress.animateTo(0.0, duration, motion::linear());
    }
}

}  // namespace ostrel
