/*
 * Joins a widget's render() to a ProviderWatcher, which queues the first render and those after
 * changes.
 */
#include "app/framework/widgets/consumer_widget.h"

#include <QEvent>

namespace ostrel {

ConsumerWidget::ConsumerWidget(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_watcher(container, [this] { renderNow(); }) {
    m_watcher.requestUpdate();
}

ConsumerWidget::~ConsumerWidget() = default;

void ConsumerWidget::renderNow() {
    // Cancelled before render(), so a change during it can still queue another.
    m_watcher.cancelUpdate();
    ProviderWatcher::Pass pass(m_watcher);
    render();
}

void ConsumerWidget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) m_watcher.requestUpdate();
    QWidget::changeEvent(event);
}

}  // namespace ostrel
