#include "tests/support/ui_helpers.h"

#include "app/framework/async/event_loop.h"
#include "app/framework/async/frame_pacer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QEventLoop>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QRect>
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

/// A difference in some channel of a pixel no larger than this is a faint anti-aliasing step, not
/// something drawn.
constexpr int kFaintStep = 40;

/// How many levels a channel of a pixel drawn again may differ from its golden and still count as
/// the same: rounding in blending and gradients. Anything more is counted against the golden's
/// pixel budget, so a tint of a few levels, a lost hairline or a shade gone all show.
constexpr int kGoldenChannelNoise = 2;

int channelDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

/// Whether anything stands out from the image's most common colour by more than a faint step: text,
/// an icon or a shape does; a flat fill, a hairline frame or a faint shade alone does not. Pixels
/// with no coverage count as one colour whatever their channels hold.
bool showsSomething(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const auto normal = [](QRgb pixel) { return qAlpha(pixel) == 0 ? QRgb(0) : pixel; };
    QHash<QRgb, qsizetype> counts;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        // Counted by runs: most of a page is long runs of its background.
        for (int x = 0; x < argb.width();) {
            const QRgb pixel = normal(line[x]);
            int end = x + 1;
            while (end < argb.width() && normal(line[end]) == pixel) ++end;
            counts[pixel] += end - x;
            x = end;
        }
    }
    const QRgb background = std::max_element(counts.cbegin(), counts.cend()).key();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (channelDistance(it.key(), background) > kFaintStep) return true;
    return false;
}

}  // namespace

QString snapshotFolder() { return QStringLiteral(OSTREL_TEST_OUTPUT_DIR); }

QString blankImageFault(const QImage& image) {
    if (image.isNull() || image.width() == 0 || image.height() == 0) return QStringLiteral("nothing was drawn");
    if (!showsSomething(image)) return QStringLiteral("blank: nothing stands out from the background");
    return {};
}

QString saveSnapshot(QWidget& widget, const QString& name) {
    const QString dir = snapshotFolder();
    if (!QDir().mkpath(dir)) {
        ADD_FAILURE() << "snapshot " << name.toStdString() << ": cannot make " << dir.toStdString();
        return {};
    }
    if (!widget.isVisible()) widget.ensurePolished();
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    const QImage image = widget.grab().toImage();
    // A snapshot that could not be drawn or written, or that came out blank, shows
    // nothing a person could check: the test that took it fails.
    if (const QString fault = blankImageFault(image); !fault.isEmpty()) {
        ADD_FAILURE() << "snapshot " << name.toStdString() << ": " << fault.toStdString();
        return {};
    }
    if (!image.save(path)) {
        ADD_FAILURE() << "snapshot " << name.toStdString() << ": cannot write " << path.toStdString();
        return {};
    }
    return path;
}

namespace {

/// The pixels of `actual` that differ from `expected` (of one size) by more than golden noise in
/// some channel, with the largest step and where they lie.
struct PixelDifference {
    int count = 0;
    int largestStep = 0;
    QRect bounds;
};

PixelDifference compareGoldenPixels(const QImage& actual, const QImage& expected) {
    // Premultiplied, so a pixel with no coverage compares alike whatever its colour channels held.
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage e = expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    PixelDifference difference;
    for (int y = 0; y < a.height(); ++y) {
        const auto* drawn = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* golden = reinterpret_cast<const QRgb*>(e.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int step = channelDistance(drawn[x], golden[x]);
            if (step <= kGoldenChannelNoise) continue;
            ++difference.count;
            difference.largestStep = std::max(difference.largestStep, step);
            difference.bounds |= QRect(x, y, 1, 1);
        }
    }
    return difference;
}

}  // namespace

int differingPixels(const QImage& actual, const QImage& expected) {
    if (actual.size() != expected.size()) return -1;
    return compareGoldenPixels(actual, expected).count;
}

QString goldenDifference(const QImage& actual, const QImage& golden, int allowed) {
    if (actual.size() != golden.size()) {
        return QStringLiteral("drawn %1x%2, golden %3x%4")
            .arg(actual.width())
            .arg(actual.height())
            .arg(golden.width())
            .arg(golden.height());
    }
    const PixelDifference difference = compareGoldenPixels(actual, golden);
    if (difference.count <= allowed) return {};
    const QRect& at = difference.bounds;
    return QStringLiteral("%1 pixels differ (at most %2 may) by up to %3 levels, within %4x%5 at (%6,%7)")
        .arg(difference.count)
        .arg(allowed)
        .arg(difference.largestStep)
        .arg(at.width())
        .arg(at.height())
        .arg(at.x())
        .arg(at.y());
}

void expectMatchesGolden(const QImage& actual, const QString& goldenPath, int allowed) {
    const QString name = QFileInfo(goldenPath).fileName();
    if (qEnvironmentVariableIsSet("OSTREL_WRITE_GOLDEN") && !actual.save(goldenPath)) {
        ADD_FAILURE() << "cannot write " << goldenPath.toStdString();
        return;
    }
    const QImage expected(goldenPath);
    if (expected.isNull()) {
        ADD_FAILURE() << "missing golden " << goldenPath.toStdString() << " (OSTREL_WRITE_GOLDEN=1 writes it)";
        return;
    }
    const QString fault = goldenDifference(actual, expected, allowed);
    if (fault.isEmpty()) return;
    // What was drawn instead, beside the other snapshots, to compare with the golden.
    const QString drawn = QDir(snapshotFolder()).filePath(QStringLiteral("golden_actual_") + name);
    QDir().mkpath(QFileInfo(drawn).absolutePath());
    actual.save(drawn);
    ADD_FAILURE() << name.toStdString() << ": " << fault.toStdString() << "; drawn: " << drawn.toStdString();
}

}  // namespace ostrel::test
