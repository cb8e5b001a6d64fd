#include "tests/support/ui_helpers.h"

#include <QCoreApplication>
#include <QDir>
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

QString saveSnapshot(QWidget& widget, const QString& name) {
    const QString dir = QStringLiteral(OSTREL_TEST_OUTPUT_DIR);
    if (!QDir().mkpath(dir)) return {};
    if (!widget.isVisible()) widget.ensurePolished();
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    return widget.grab().save(path) ? path : QString();
}

}  // namespace ostrel::test
