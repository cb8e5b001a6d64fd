// The image viewer window through its channel, as App drives it: arguments checked, labels that
// stick, fitting, zoom limits and pointer anchoring, panning at a zoom, paging only where a
// neighbour exists, and a late decode of an earlier image never replacing the shown one.
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "host/image_viewer/hover_pill_button.h"
#include "host/image_viewer/image_viewer_window_controller.h"
#include "host/image_viewer/nav_circle_button.h"
#include "host/image_viewer/pannable_image_view.h"
#include "host/image_viewer/zooming_scroll_view.h"
#include "tests/support/png_kinds.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <cmath>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace ostrel::host {
namespace {

// The controller is declared after the bus, the action list and the counter, so these exist before
// it is built and outlive it. Its callback writes to the counter, and it is handed the bus by
// name, so moving it above them would break construction and teardown.
struct ViewerFixture {
    MethodChannelBus bus;
    QList<QVariantMap> actions;
    int mainWindowShown = 0;
    ImageViewerWindowController controller{bus, {.showMainWindow = [this] { ++mainWindowShown; }}};
    QTemporaryDir dir;

    ViewerFixture() {
        // Stands in for the application's end of the channel. Only onAction is recorded, and its
        // arguments are kept in order of arrival; other methods are answered with an empty value.
        bus.setHandler(ChannelSide::App, QStringLiteral("imageviewer"), [this](MethodCall call) -> QCoro::Task<QVariant> {
            if (call.method == QLatin1String("onAction")) actions.append(call.argumentMap());
            co_return QVariant();
        });
    }
    ~ViewerFixture() {
        // There is no window until an open has been accepted, so a test that only sends refused
        // calls reaches this with null.
        if (controller.window()) controller.window()->hide();
    }
    QVariant call(const QString& method, const QVariant& arguments) {
        return runTask(bus.invoke(ChannelSide::App, QStringLiteral("imageviewer"), method, arguments));
    }
    QString image(const QString& name, QSize size, QColor color = QColor(40, 120, 200)) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        const QString path = dir.filePath(name);
        image.save(path);
        return path;
    }
    /// Opens a local image and waits for its decode.
    void open(QVariantMap arguments) {
        // The wait asks whether some image is there, not which one. A test that opens several and
        // depends on the new one has to check its size too. The assertion leaves only this helper,
        // not the test that called it.
        call(QStringLiteral("open"), arguments);
        ASSERT_TRUE(test::waitUntil([this] { return controller.imageView()->hasImage(); }));
    }
    void drain() {
        // Several rounds, because handling one event can post another. A fixed number is used
        // instead of a condition since some tests check that nothing more arrives.
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    }
};

// Turns the expected exception into a value so that code and text can both be compared. A run that
// throws nothing yields the code "none", which fails the comparison instead of ending the test;
// other exception types pass through.
PlatformException channelError(const std::function<void()>& run) {
    try {
        run();
    } catch (const PlatformException& error) {
        return error;
    }
    return PlatformException(QStringLiteral("none"));
}

TEST(ImageViewerWindow, bad_arguments_are_refused_but_labels_stick) {
    ViewerFixture f;
    EXPECT_EQ(channelError([&] { f.call("open", QStringLiteral("x")); }).code(), "BAD_ARGS");
    // This call is a proper map with a label but no image source, so it gets past the type check
    // and fails on the missing source.
    const PlatformException missing = channelError([&] { f.call("open", QVariantMap{{"downloadLabel", "Download"}}); });
    EXPECT_EQ(missing.code(), "BAD_ARGS");
    EXPECT_EQ(missing.errorMessage(), "remoteUrl or localPath required");
    EXPECT_EQ(f.controller.label("downloadLabel"), "Download") << "applied before the refusal";
    EXPECT_EQ(f.controller.window(), nullptr);

    f.open({{"localPath", f.image("a.png", {100, 100})}, {"downloadLabel", ""}, {"copyLabel", "Copy image"}});
    EXPECT_EQ(f.controller.label("downloadLabel"), "Download") << "an empty label never replaces one";
    // No title was given, so the window falls back to its built-in one.
    EXPECT_EQ(f.controller.titleLabel()->text(), QStringLiteral("图片"));
    EXPECT_EQ(f.controller.window()->size(), QSize(900, 700));
    EXPECT_EQ(f.controller.window()->findChild<QToolBar*>("ImageViewerToolbar")->findChildren<HoverPillButton*>().size(), 4);
}

TEST(ImageViewerWindow, fits_large_images_keeps_small_ones_and_zooms_within_limits_about_the_pointer) {
    ViewerFixture f;
    f.open({{"localPath", f.image("small.png", {100, 100})}, {"title", "small"}});
    ZoomingScrollView* scroll = f.controller.scrollView();
    // 100 x 100 fits inside the 900 x 700 window, and fitting never enlarges, so it stays at one
    // to one.
    EXPECT_DOUBLE_EQ(scroll->magnification(), 1.0);

    f.open({{"localPath", f.image("large.png", {4000, 3000})}});
    EXPECT_LT(scroll->magnification(), 1.0);
    EXPECT_EQ(f.controller.imageView()->originalSize(), QSize(4000, 3000)) << "magnification counts original pixels";
    // The held bitmap may be smaller than the file's picture, which is why the original size is
    // kept apart from it.
    EXPECT_LE(f.controller.imageView()->image().width(), 4000);

    // Starting from exactly 1.0 makes the expected zoom a plain power of the step, and 4000 x 3000
    // leaves room to scroll, so the anchor is not pushed aside by an edge.
    scroll->setMagnification(1.0);
    const QPointF anchor(200, 150);
    // The image point under the pointer is the visible origin plus the viewport position divided
    // by the zoom: at 2.0, viewport x 200 lies 100 image points right of the origin.
    const QPointF before = scroll->visibleOrigin() + anchor / scroll->magnification();
    // An angle delta of 1200 is ten wheel notches of 120, each a factor of 1.05, so the zoom ends
    // near 1.63.
    QWheelEvent wheel(anchor, scroll->viewport()->mapToGlobal(anchor.toPoint()), QPoint(), QPoint(0, 1200), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(scroll->viewport(), &wheel);
    EXPECT_NEAR(scroll->magnification(), std::pow(1.05, 10), 1e-9);
    const QPointF after = scroll->visibleOrigin() + anchor / scroll->magnification();
    EXPECT_NEAR(before.x(), after.x(), 1.0) << "the spot under the pointer stays put";
    EXPECT_NEAR(before.y(), after.y(), 1.0);

    // Values out of range are clamped, not refused: 100 becomes 8 and 0.0001 becomes 0.05.
    scroll->setMagnification(100);
    EXPECT_DOUBLE_EQ(scroll->magnification(), 8.0);
    scroll->setMagnification(0.0001);
    EXPECT_DOUBLE_EQ(scroll->magnification(), 0.05);

    // A 100-point drag at 2.0 moves the visible area by 50 image points.
    scroll->setMagnification(2.0);
    // An origin well inside the picture lets the drag run its full length; near the left edge it
    // would stop early.
    scroll->scrollToOrigin(QPointF(500, 500));
    const QPointF start = scroll->visibleOrigin();
    PannableImageView* view = f.controller.imageView();
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, view->mapFrom(scroll->viewport(), QPoint(300, 300)));
    // The move is built by hand so that it carries the held left button. Viewport x goes from 300
    // to 400, and dragging to the right brings the origin back from 500 to 450.
    QMouseEvent move(QEvent::MouseMove, view->mapFrom(scroll->viewport(), QPoint(400, 300)),
                     scroll->viewport()->mapToGlobal(QPoint(400, 300)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    // No position is given, so QTest releases at the centre of the view. The checks below
    // therefore also show that a release does not pan.
    QTest::mouseRelease(view, Qt::LeftButton);
    EXPECT_NEAR(scroll->visibleOrigin().x(), start.x() - 50, 1.0);
    EXPECT_NEAR(scroll->visibleOrigin().y(), start.y(), 1.0);
}

TEST(ImageViewerWindow, every_png_kind_larger_than_the_screen_keeps_its_colours) {
    ViewerFixture f;
    int n = 0;
    for (const test::PngKind& kind : test::allPngKinds()) {
        SCOPED_TRACE(QStringLiteral("%1, %2 bit").arg(QString::fromLatin1(kind.name)).arg(kind.bitDepth).toStdString());
        // A size of its own, so the wait below knows this picture arrived.
        const QSize size(3000 + 2 * n, 750);
        const test::PngPicture picture = test::twoTonePng(kind, size.width(), size.height());
        const QString path = f.dir.filePath(QStringLiteral("kind%1.png").arg(n++));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The bytes are written as they are: saving through QImage would encode the picture anew
        // and lose the kind under test.
        file.write(picture.bytes);
        file.close();
        f.open({{"localPath", path}});
        ASSERT_TRUE(test::waitUntil([&] { return f.controller.imageView()->originalSize() == size; }));
        const QImage shown = f.controller.imageView()->image();
        EXPECT_LT(shown.width(), size.width()) << "fitted to the screen";
        EXPECT_TRUE(test::showsTwoTones(shown, picture));
    }
}

TEST(ImageViewerWindow, pages_only_where_a_neighbour_exists_and_reports_actions_with_the_shown_image) {
    ViewerFixture f;
    const QString path = f.image("b.png", {300, 200});
    f.open({{"localPath", path}, {"remoteUrl", "https://files.test/b.png"}, {"fileName", "b.png"}, {"navNext", true}});
    // Only navNext was passed, so a missing navPrev counts as no neighbour. Visibility is asked
    // relative to the window, which leaves out whether the window itself is on screen.
    EXPECT_FALSE(f.controller.previousButton()->isVisibleTo(f.controller.window()));
    EXPECT_TRUE(f.controller.nextButton()->isVisibleTo(f.controller.window()));
    QTest::keyClick(f.controller.imageView(), Qt::Key_Left);
    QTest::keyClick(f.controller.imageView(), Qt::Key_Right);
    f.drain();
    ASSERT_EQ(f.actions.size(), 1) << "the disabled direction sends nothing";
    // Delta is a 64-bit integer, the type the map comparison expects; the right arrow gives 1.
    EXPECT_EQ(f.actions[0], (QVariantMap{{"action", "navigate"}, {"delta", qint64(1)}}));

    f.controller.actionDownload();
    f.drain();
    ASSERT_EQ(f.actions.size(), 2);
    EXPECT_EQ(f.actions[1], (QVariantMap{{"action", "download"}, {"remoteUrl", "https://files.test/b.png"},
                                         {"localPath", path}, {"fileName", "b.png"}}));
    // The count is still one after both a navigate and a download, so paging does not bring the
    // main window forward.
    EXPECT_EQ(f.mainWindowShown, 1) << "the main window comes forward before the action";

    f.controller.actionCopy();
    // The copy has the picture's full 300 x 200, not the size at which the window shows it.
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(300, 200));

    // The user closes the window: the image and its sources go, actions are ignored.
    f.controller.window()->close();
    f.controller.actionForward();
    f.drain();
    EXPECT_EQ(f.actions.size(), 2);
    EXPECT_FALSE(f.controller.imageView()->hasImage());
}

TEST(ImageViewerWindow, a_late_result_of_an_earlier_image_is_dropped) {
    ViewerFixture f;
    f.open({{"localPath", f.image("first.png", {120, 80}, Qt::red)}});
    // Each load has its own number. Keeping the first one lets the test deliver a stale result by
    // hand, without depending on how fast a decoder runs.
    const quint64 first = f.controller.loadSequence();
    f.open({{"localPath", f.image("second.png", {60, 40}, Qt::green)}});
    // The late picture differs from the second in both size and colour, so either check below
    // would notice it.
    QImage late(500, 500, QImage::Format_RGB32);
    late.fill(Qt::blue);
    f.controller.deliverImage(first, late, late.size(), false);
    EXPECT_EQ(f.controller.imageView()->originalSize(), QSize(60, 40));
    EXPECT_EQ(f.controller.imageView()->image().pixelColor(0, 0), QColor(Qt::green));
}

TEST(ImageViewerWindow, gallery_light_and_dark) {
    ViewerFixture f;
    // A new QImage has undefined pixels; the gradient has to cover the whole rectangle.
    QImage photo(1600, 1000, QImage::Format_RGB32);
    QPainter painter(&photo);
    QLinearGradient gradient(0, 0, 1600, 1000);
    gradient.setColorAt(0, QColor(250, 180, 90));
    gradient.setColorAt(1, QColor(60, 90, 180));
    painter.fillRect(photo.rect(), gradient);
    // Painting is finished before the image is written to disk.
    painter.end();
    const QString path = f.dir.filePath("photo.png");
    photo.save(path);
    // One window serves both rounds, so the second also shows that an open window takes on the
    // dark look. The pictures are made for a person to look at; nothing here compares them.
    for (const bool dark : {false, true}) {
        f.open({{"localPath", path}, {"title", "photo.png \u00b7 2/3"}, {"navPrev", true}, {"navNext", true}, {"dark", dark},
                {"downloadLabel", "Download"}, {"forwardLabel", "Forward"}, {"scanQrLabel", "Scan QR code"},
                {"openExternalLabel", "Open externally"}});
        f.drain();
        test::saveSnapshot(*f.controller.window(), dark ? "image_viewer_dark" : "image_viewer_light");
    }
}

}  // namespace
}  // namespace ostrel::host
