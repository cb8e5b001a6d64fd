/*
 * Holds the child hidden in a box of zero size until a single timer fires, then lifts both and
 * never goes back; a new wait takes a new widget.
 */
#include "app/features/chat/presentation/bubbles/delayed_sending_indicator.h"

#include <QHBoxLayout>

namespace ostrel {

DelayedSendingIndicator::DelayedSendingIndicator(Scheduler& scheduler, QWidget* child, std::chrono::milliseconds delay,
                                                 QWidget* parent)
    : QWidget(parent), m_child(child) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_child);
    m_child->hide();
    setFixedSize(0, 0);
    m_timer = scheduler.singleShot(delay, this, [this] { reveal(); });
}

QSize DelayedSendingIndicator::sizeHint() const { return m_revealed ? m_child->sizeHint() : QSize(0, 0); }

void DelayedSendingIndicator::reveal() {
    m_revealed = true;
    // `setFixedSize` pinned both the minimum and the maximum to zero, so both must be lifted.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_child->show();
    updateGeometry();
}

}  // namespace ostrel
