#include "host/mini_browser/glimlet_container_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>

namespace ostrel::host {

GlimletContainerWindow::GlimletContainerWindow(QWidget* parent) : QMainWindow(parent) {
    // The web view's focus proxy, which receives the keys and the input method's compositions, is
    // made by the page and replaced when its render process changes: the application's filter sees
    // them all, and keeps those of this window.
    qApp->installEventFilter(this);
}

GlimletContainerWindow::~GlimletContainerWindow() { qApp->removeEventFilter(this); }

bool GlimletContainerWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::InputMethod && type != QEvent::KeyPress) return false;
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != this) return false;
    if (type == QEvent::InputMethod) {
        m_composing = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier || m_composing) return false;
    close();
    return true;
}

void GlimletContainerWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    Q_EMIT closing();
}

void GlimletContainerWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) Q_EMIT activated();
}

}  // namespace ostrel::host
