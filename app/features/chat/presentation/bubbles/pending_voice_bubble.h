#pragma once

// The user's own voice message while it is being recorded: the seconds so far, shrinking and
// fading while the gesture that would cancel the recording is armed.
#include "app/framework/time/scheduler.h"
#include "app/framework/widgets/motion.h"

#include <QWidget>
#include <chrono>
#include <functional>

namespace ostrel {

class PendingVoiceCard;
class ProviderContainer;

class TrembleWrapper;

class PendingVoiceBubble : public QWidget {
    Q_OBJECT
public:
    /// Recordings stop at a minute, so the count never goes further.
    static constexpr qint64 kMaxSeconds = 60;
    static constexpr std::chrono::milliseconds kArmDuration{220};
    static constexpr qreal kArmedOpacity = 0.65;
    static constexpr qreal kArmedScale = 0.93;

    /// `startedAtMs` on the container's clock. `haptic` is asked for a light impact each time the
    /// cancel gesture becomes armed; desktops have no haptics, so it is usually left empty.
    PendingVoiceBubble(ProviderContainer& container, qint64 startedAtMs, bool cancelArmed, QString userId,
                       std::function<void()> haptic = {}, QWidget* parent = nullptr);

    void setCancelArmed(bool armed);
    bool cancelArmed() const { return m_armed; }
    qint64 seconds() const;
    QString secondsText() const;
    /// 0 (at rest) to 1 (armed): drives the fade and the shrink; tests step its animation.
    motion::Tween& armTween() { return m_arm; }
    qreal cardOpacity() const;
    qreal cardScale() const;
    /// Trembles while the cancel gesture is armed.
    TrembleWrapper* tremble() const { return m_tremble; }

private:
    ProviderContainer& m_container;
    qint64 m_startedAtMs;
    bool m_armed;
    std::function<void()> m_haptic;
    motion::Tween m_arm;
    ScopedTimer m_tick;
    PendingVoiceCard* m_card = nullptr;
    TrembleWrapper* m_tremble = nullptr;
};

}  // namespace ostrel
