#pragma once

// Shows its child only once a send has been running for a while, so a send that completes quickly
// never flashes a spinner.
#include "app/framework/time/scheduler.h"

#include <QWidget>
#include <chrono>

namespace ostrel {

class DelayedSendingIndicator : public QWidget {
    Q_OBJECT
public:
    /// The delay the message bubble and the media bubbles use.
    static constexpr std::chrono::milliseconds kBubbleDelay{1500};

    /// Takes `child`; nothing shows (a 0 × 0 box) until `delay` has passed on `scheduler`, which
    /// must outlive the widget.
    DelayedSendingIndicator(Scheduler& scheduler, QWidget* child, std::chrono::milliseconds delay = kBubbleDelay,
                            QWidget* parent = nullptr);

    bool isRevealed() const { return m_revealed; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    void reveal();

    QWidget* m_child;
    bool m_revealed = false;
    ScopedTimer m_timer;
};

}  // namespace ostrel
