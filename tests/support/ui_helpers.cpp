#include "tests/support/ui_helpers.h"

#include "app/framework/async/event_loop.h"
#include "app/framework/async/frame_pacer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QWindow>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

namespace ostrel::test {

void frames(int n) {
    for (int i = 0; i < n; ++i) {
        bool reached = false;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
        while (!reached) QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Views paced to the frame update at its end, within a frame of real time.
        while (FramePacer::waitingOnThread() > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void clickAsUser(QWidget* target, const QPoint& pos) {
    const QPoint local = pos.isNull() ? target->rect().center() : pos;
    const QPoint global = target->mapToGlobal(local);
    QWindow* window = target->window()->windowHandle();
    const QPoint at = window->mapFromGlobal(global);
    QCursor::setPos(global);
    QTest::mouseMove(window, at);
    QTest::mouseClick(window, Qt::LeftButton, {}, at);
}

void clickAsUser(QWidget* target) { clickAsUser(target, QPoint()); }

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > bound.count()) return false;
        waitForEvents(std::chrono::milliseconds(10));
    }
    return true;
}

namespace {

bool singleColour(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb first = argb.pixel(0, 0);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (line[x] != first) return false;
    }
    return true;
}

}  // namespace

QString saveSnapshot(QWidget& widget, const QString& name) {
    const QString dir = QStringLiteral(OSTREL_TEST_OUTPUT_DIR);
    if (!QDir().mkpath(dir)) {
        ADD_FAILURE() << "snapshot " << name.toStdString() << ": cannot make " << dir.toStdString();
        return {};
    }
    if (!widget.isVisible()) widget.ensurePolished();
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    const QImage image = widget.grab().toImage();
    // A snapshot that could not be drawn or written, or that came out as one flat colour, shows
    // nothing a person could check: the test that took it fails.
    if (image.isNull() || image.width() == 0 || image.height() == 0) {
        ADD_FAILURE() << "snapshot " << name.toStdString() << ": the widget drew nothing";
        return {};
    }
    if (singleColour(image)) {
        ADD_FAILURE() << "snapshot " << name.toStdString() << ": a single colour, nothing drawn on it";
        return {};
    }
    if (!image.save(path)) {
        ADD_FAILURE() << "snapshot " << name.toStdString() << ": cannot write " << path.toStdString();
        return {};
    }
    return path;
}

int differingPixels(const QImage& actual, const QImage& expected) {
    if (actual.size() != expected.size()) return -1;
    int differing = 0;
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb a = actual.pixel(x, y);
            const QRgb e = expected.pixel(x, y);
            const int delta = std::max({std::abs(qRed(a) - qRed(e)), std::abs(qGreen(a) - qGreen(e)),
                                        std::abs(qBlue(a) - qBlue(e))});
            if (delta > 40) ++differing;
        }
    return differing;
}

}  // namespace ostrel::test
