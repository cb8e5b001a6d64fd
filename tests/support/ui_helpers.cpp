#include "tests/support/ui_helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPixmap>
#include <QWidget>

namespace ostrel::test {

void frames(int n) {
    for (int i = 0; i < n; ++i) {
        bool reached = false;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
        while (!reached) QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > bound.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

QString saveSnapshot(QWidget& widget, const QString& name) {
    const QString dir = QStringLiteral(OSTREL_TEST_OUTPUT_DIR);
    if (!QDir().mkpath(dir)) return {};
    if (!widget.isVisible()) widget.ensurePolished();
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    return widget.grab().save(path) ? path : QString();
}

}  // namespace ostrel::test
