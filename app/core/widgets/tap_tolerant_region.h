#pragma once

// Gestures for content inside scroll views and drag sources, which take the presses themselves:
// a tap that forgives a little drift, and the shrink of a press held for a long press.
#include "app/framework/time/scheduler.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/pointer.h"

#include <QPointF>
#include <QWidget>
#include <functional>
#include <optional>

namespace ostrel {

/// Taps on its child from the raw pointer events, whoever handles them: a primary press released
/// within 18 logical pixels of where it went down and in under 500 ms taps. Another pointer going
/// down while one is tracked cancels the tap; any other button never taps. Announced as a button
/// when it has a tap.
class TapTolerantRegion : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kMaxDrift = 18.0;
    static constexpr quint64 kMaxDurationMs = 500;

    TapTolerantRegion(QWidget* child, std::function<void()> onTap, QWidget* parent = nullptr);

private:
    void onPointer(const pointer::PointerEvent& event);

    std::function<void()> m_onTap;
    std::optional<int> m_activePointer;
    QPointF m_downPosition;
    quint64 m_downTimestampMs = 0;
    pointer::PointerListener m_pointer;
};

/// The shrink of a press held towards a long press: the child's own gesture handling does the long
/// press itself (after the same 500 ms), this only shows it coming. Nothing shows for the first
/// 40 % of the hold, then the child shrinks to 0.98 and springs back when the long press fires, or
/// when the press ends, is cancelled or drifts more than 18 pixels. Shows nothing when disabled or
/// when the desktop asks for reduced motion.
class LongPressHold : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kHold{500};
    static constexpr std::chrono::milliseconds kSpringBack{150};
    static constexpr qreal kMaxDrift = 18.0;
    static constexpr qreal kShrink = 0.02;

    /// `scheduler` times the hold and must outlive the widget.
    LongPressHold(Scheduler& scheduler, QWidget* child, bool enabled = true, QWidget* parent = nullptr);

    /// The scale the child is drawn at.
    qreal scale() const;
    /// For tests: the hold's progress (0 to 1), stepped with setCurrentTime.
    motion::Tween& progress() { return m_progress; }

private:
    void onPointer(const pointer::PointerEvent& event);
    void cancel();

    Scheduler& m_scheduler;
    bool m_enabled = true;
    motion::Tween m_progress;
    ScopedTimer m_timer;
    std::optional<QPointF> m_downPosition;
    pointer::PointerListener m_pointer;
};

}  // namespace ostrel
