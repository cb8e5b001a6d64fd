// Freezing the real screen of the X server: the picture, the windows under it front-most first,
// and the picture without the main window.
#include "app/framework/async/run_task.h"
#include "app/framework/time/scheduler.h"
#include "host/screenshot/screenshot_session.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace ostrel::host {
namespace {

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
    }
};

QWidget* colouredWindow(const QRect& geometry, const QColor& colour) {
    auto* window = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, colour);
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    window->setGeometry(geometry);
    window->show();
    return window;
}

TEST_F(CaptureTest, PictureWindowsAndThePictureWithoutTheMainWindow) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    std::unique_ptr<QWidget> below(colouredWindow(QRect(100, 100, 400, 300), Qt::blue));
    std::unique_ptr<QWidget> main(colouredWindow(QRect(300, 200, 300, 200), Qt::green));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(below.get()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    // The server may still be drawing the windows' first frames.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QImage shot = grabScreens(QRectF(screen), 1);
        return shot.pixelColor(150, 150) == QColor(Qt::blue) && shot.pixelColor(450, 300) == QColor(Qt::green);
    }, 5000));

    QtScheduler scheduler;
    const std::optional<ScreenshotSession> session =
        runTask(captureSession(CaptureOptions{.hostWindow = main.get(), .scheduler = &scheduler}));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->bounds, QRectF(screen));
    EXPECT_DOUBLE_EQ(session->scale, QGuiApplication::primaryScreen()->devicePixelRatio());
    ASSERT_GE(session->windowRects.size(), 2);
    // Front-most first: the main window, then the one beneath it.
    EXPECT_EQ(session->windowRects[0], QRectF(300, 200, 300, 200));
    EXPECT_EQ(session->windowRects[1], QRectF(100, 100, 400, 300));
    EXPECT_EQ(session->selfIndex, 0);
    ASSERT_TRUE(session->hasAltImage());
    EXPECT_EQ(session->image.pixelColor(450, 300), QColor(Qt::green));
    EXPECT_EQ(session->altImage.pixelColor(450, 300), QColor(Qt::blue));  // what lay beneath
    EXPECT_TRUE(main->isHidden());  // left for the controller to show beneath the overlay

    // A hidden main window: nothing to leave out.
    const std::optional<ScreenshotSession> plain =
        runTask(captureSession(CaptureOptions{.hostWindow = main.get(), .scheduler = &scheduler}));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->hasAltImage());
    EXPECT_EQ(plain->selfIndex, -1);
    EXPECT_EQ(plain->windowRects.first(), QRectF(100, 100, 400, 300));
}

TEST_F(CaptureTest, VisibleFrameOfTheScreenHoldingARectangle) {
    const QRectF bounds = screensBounds();
    const QRectF available(QGuiApplication::primaryScreen()->availableGeometry());
    EXPECT_EQ(visibleScreenFrame(QRectF(10, 10, 50, 50), bounds), available.translated(-bounds.topLeft()));
    // Meeting no screen: the first one.
    EXPECT_EQ(visibleScreenFrame(QRectF(-5000, -5000, 10, 10), bounds), available.translated(-bounds.topLeft()));
}

}  // namespace
}  // namespace ostrel::host
