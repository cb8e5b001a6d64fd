#pragma once

// The chat room's floating cues: the pill counting messages that arrived below the visible part
// of the transcript, the round button that jumps to the end, and the wrapper that makes a widget
// tremble while a destructive gesture is armed.
#include "app/framework/time/scheduler.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <memory>

namespace ostrel {

class Haptics;
class TileHoverLift;

/// A pill reading "N new messages" with a downward arrow; a click anywhere on it calls `onTap`.
class NewMessagesPill final : public QWidget {
    Q_OBJECT
public:
    NewMessagesPill(int count, std::function<void()> onTap, QWidget* parent = nullptr);

    void setCount(int count);
    int count() const { return m_count; }
    QString text() const;
    TileHoverLift* lift() const { return m_lift; }

private:
    int m_count;
    TileHoverLift* m_lift;
    QWidget* m_box;
};

/// A 40 × 40 round button with a downward arrow; a click anywhere on it calls `onTap`.
class ScrollToBottomButton final : public QWidget {
    Q_OBJECT
public:
    explicit ScrollToBottomButton(std::function<void()> onTap, QWidget* parent = nullptr);

    TileHoverLift* lift() const { return m_lift; }

private:
    TileHoverLift* m_lift;
};

/// Shakes its child in place while active: a small rotation about the child's centre and a
/// sideways sway, repeating every 120 ms, with a medium haptic pulse every 240 ms. Inactive, the
/// child sits exactly at rest. When the desktop asks for reduced motion the child stays still but
/// the pulse still runs. The sway is painted: clicks land where the child rests.
class TrembleWrapper final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPeriod{120};
    static constexpr std::chrono::milliseconds kPulseInterval{240};
    static constexpr qreal kMaxRotation = 0.014;
    static constexpr qreal kMaxShift = 1.5;

    /// `haptics` defaults to none (desktops have no haptic engine).
    TrembleWrapper(QWidget* child, Scheduler& scheduler, bool active = false,
                   std::shared_ptr<Haptics> haptics = nullptr, QWidget* parent = nullptr);
    ~TrembleWrapper() override;

    QWidget* child() const { return m_child; }
    bool isActive() const { return m_active; }
    void setActive(bool active);

    /// The child's rotation (radians) and sideways offset (logical pixels) as painted now.
    qreal rotation() const;
    qreal shift() const;
    bool isPulsing() const { return m_pulse.isActive(); }
    /// For tests: step with setCurrentTime.
    QVariantAnimation& animation() { return m_animation; }

private:
    void startPulse();
    void stopPulse();
    void applyPhase();

    QPointer<QWidget> m_child;
    Scheduler& m_scheduler;
    std::shared_ptr<Haptics> m_haptics;
    QVariantAnimation m_animation;
    ScopedTimer m_pulse;
    bool m_active = false;
};

}  // namespace ostrel
