/*
 * Builds a titled window, initially 1100 × 720, around one plain child widget that other code can
 * fill.
 */
#include "host/main_window.h"

namespace ostrel::host {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), m_engineView(new QWidget(this)) {
    m_engineView->setObjectName(QStringLiteral("engineView"));
    setCentralWidget(m_engineView);
    setWindowTitle(QStringLiteral("Ostrel"));
    resize(1100, 720);
}

}  // namespace ostrel::host
