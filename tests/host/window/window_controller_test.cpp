/*
 * Drives the window controller through the "window" channel, as the app would, and checks the
 * effect on a real main window. Each Launch starts in login mode, and the tests move it to main
 * mode when they need it. Frames are kept in a JSON file in the fixture's temporary directory, so
 * a second Launch over the same path stands for a restart. The remaining tests cover zooming,
 * closing with and without a tray, edit actions and how malformed arguments are treated.
 */
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "host/channels/window_controller.h"
#include "host/main_window.h"
#include "tests/support/temp_roots.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using host::WindowController;

/// One launch of the host: a main window and its controller over a frame file that outlives it.
struct Launch {
    // Login mode is set before the window is shown, so it first appears at its login size. The
    // tray answer is captured by value because the controller may ask for it after this
    // constructor has returned.
    Launch(const QString& frames, bool tray = true)
        : controller(bus, &window, {.frames = host::WindowFrameStore(frames), .trayAvailable = [tray] { return tray; }}) {
        controller.setLoginMode();
        window.show();
        test::frames(1);
    }
    QVariant call(const QString& method, const QVariant& arguments = {}) {
        return runTask(bus.invoke(ChannelSide::App, QStringLiteral("window"), method, arguments));
    }

    // The controller is built from the bus and the window, so it is declared last and destroyed
    // first.
    MethodChannelBus bus;
    host::MainWindow window;
    WindowController controller;
};

// The frame expected of a centred window, in whole pixels. On a 1920x1080 available area at the
// origin the centre is (959, 539), so a 400x300 window lands at (760, 390).
QRect centred(QSize size) {
    QRect rect(QPoint(), size);
    rect.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    return rect;
}

class WindowControllerTest : public ::testing::Test {
protected:
    test::TempRoots roots;
    // Declared before the path, whose initialiser reads it. Each test gets a new directory, so no
    // test sees a frame saved by another.
    QTemporaryDir dir;
    const QString frames = dir.filePath("window_frames.json");
};

TEST_F(WindowControllerTest, LoginModeIsAFixedCentredWindowWithoutButtons) {
    Launch launch(frames);
    EXPECT_EQ(launch.call("currentMode"), QVariant(QStringLiteral("login")));
    EXPECT_EQ(launch.window.geometry(), centred(WindowController::kLoginSize));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(launch.window.minimumSize(), WindowController::kLoginSize);
    EXPECT_EQ(launch.window.maximumSize(), WindowController::kLoginSize);
    const Qt::WindowFlags flags = launch.window.windowFlags();
    // The masked result is zero only when all three button hints are absent.
    EXPECT_FALSE(flags & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(launch.window.isVisible());
}

TEST_F(WindowControllerTest, MainModeCentresFirstAndRestoresTheSavedFrameLater) {
    const QRect moved(30, 40, 1000, 700);
    {
        Launch first(frames);
        first.call("setMainMode");
        EXPECT_EQ(first.call("currentMode"), QVariant(QStringLiteral("main")));
        // Nothing has been saved yet, so the default size is centred.
        EXPECT_EQ(first.window.geometry(), centred(WindowController::kMainDefaultSize));
        EXPECT_EQ(first.window.minimumSize(), WindowController::kMainMinimumSize);
        EXPECT_TRUE(first.window.windowFlags() & Qt::WindowCloseButtonHint);

        first.window.setGeometry(moved);
        // A second setMainMode changes nothing, not even the frame the user chose.
        first.call("setMainMode");
        EXPECT_EQ(first.window.geometry(), moved);
        // Going back to login mode must not save the login frame over the main one.
        first.call("setLoginMode");
        EXPECT_EQ(first.window.geometry(), centred(WindowController::kLoginSize));
        test::frames(1);
    }
    // The first launch is gone by now, so the frame can only have come from the file. This one
    // begins in login mode again, and the saved frame applies once main mode is set.
    Launch later(frames);
    later.call("setMainMode");
    EXPECT_EQ(later.window.geometry(), moved);
}

/// Counts the times a widget is hidden.
class HideCounter final : public QObject {
public:
    // QWidget::setWindowFlags hides a visible widget, so a mode change made that way would show up
    // in this count even if the window were shown again at once.
    explicit HideCounter(QWidget& widget) { widget.installEventFilter(this); }
    int hides = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) ++hides;
        // Returning false lets the event go on to the widget, so counting does not alter its
        // behaviour.
        return false;
    }
};

TEST_F(WindowControllerTest, AShownWindowChangesModeInPlaceWithItsTitleBarButtonsToldToTheWindowSystem) {
    Launch launch(frames);
    HideCounter counter(launch.window);
    // Kept to compare later: the same pointer after a mode change means the native window was not
    // replaced. It is null until the widget has a native window, hence the check after Launch has
    // shown it.
    QWindow* const handle = launch.window.windowHandle();
    ASSERT_NE(handle, nullptr);
    const auto buttons = [](Qt::WindowFlags flags) { return bool(flags & Qt::WindowCloseButtonHint); };

    launch.call("setMainMode");
    EXPECT_EQ(counter.hides, 0) << "switching to main mode hid the window";
    EXPECT_EQ(launch.window.windowHandle(), handle);
    EXPECT_TRUE(launch.window.isVisible());
    EXPECT_TRUE(buttons(launch.window.windowFlags()));
    // The widget and its QWindow each hold flags, and the widget's can change without the other's,
    // so both are checked.
    EXPECT_TRUE(buttons(handle->flags()));
    EXPECT_EQ(launch.window.geometry(), centred(WindowController::kMainDefaultSize));

    launch.call("setLoginMode");
    EXPECT_EQ(counter.hides, 0) << "switching back to login mode hid the window";
    EXPECT_FALSE(buttons(launch.window.windowFlags()));
    EXPECT_FALSE(buttons(handle->flags()));
    EXPECT_EQ(launch.window.geometry(), centred(WindowController::kLoginSize));
}

TEST_F(WindowControllerTest, ZoomFillsTheScreenAndGoesBack) {
    Launch launch(frames);
    const QRect before = launch.window.geometry();
    launch.call("zoom");
    EXPECT_EQ(launch.window.geometry(), before) << "no zoom in login mode";

    launch.call("setMainMode");
    launch.window.setGeometry(50, 60, 950, 650);
    const QRect visible = launch.window.screen()->availableGeometry();
    launch.call("zoom");
    // Zooming is measured with the outer frame, title bar included, against the available screen
    // area. The way back is compared with the inner geometry, because that is what was set above.
    EXPECT_EQ(launch.window.frameGeometry(), visible);
    launch.call("zoom");
    EXPECT_EQ(launch.window.geometry(), QRect(50, 60, 950, 650));

    // Filled by hand: there is nothing to go back to, so zoom takes the same frame and remembers it.
    launch.window.setGeometry(visible);
    launch.call("zoom");
    EXPECT_EQ(launch.window.frameGeometry(), visible);
    EXPECT_EQ(launch.controller.restoreFrame(), std::optional<QRect>(visible));
}

TEST_F(WindowControllerTest, ClosingHidesOrMinimisesWithoutATray) {
    for (const bool tray : {true, false}) {
        Launch launch(frames, tray);
        launch.call("setMainMode");
        launch.window.activateWindow();
        // close() returns false when the window refuses the close event.
        EXPECT_FALSE(launch.window.close()) << "the main window is never closed";
        if (tray)
            EXPECT_FALSE(launch.window.isVisible());
        else
            EXPECT_TRUE(launch.window.isMinimized());

        launch.call("showMainWindow");
        EXPECT_TRUE(launch.window.isVisible());
        // Needed besides isVisible(), which Qt also reports as true for a minimised window.
        EXPECT_FALSE(launch.window.isMinimized());
    }
}

TEST_F(WindowControllerTest, EditActionsReachTheFocusedEditor) {
    Launch launch(frames);
    auto* edit = new QLineEdit(QStringLiteral("some text"), launch.window.engineView());
    (new QVBoxLayout(launch.window.engineView()))->addWidget(edit);
    // Qt gives keyboard focus only within the active window, so this precedes setFocus().
    QApplication::setActiveWindow(&launch.window);
    edit->setFocus();
    test::frames(1);
    ASSERT_EQ(QApplication::focusWidget(), edit);

    // No arguments, a bare string, an action that is not accepted and one of the wrong type: each
    // must return an invalid value without throwing or selecting anything.
    for (const QVariant& ignored : {QVariant(), QVariant(QStringLiteral("selectAll")),
                                    QVariant(QVariantMap{{"action", "delete"}}), QVariant(QVariantMap{{"action", 1}})}) {
        EXPECT_FALSE(launch.call("editAction", ignored).isValid());
        EXPECT_FALSE(edit->hasSelectedText());
    }
    // The three actions build on each other: cut needs the selection, and undo needs the cut.
    launch.call("editAction", QVariantMap{{"action", "selectAll"}});
    EXPECT_EQ(edit->selectedText(), QStringLiteral("some text"));
    launch.call("editAction", QVariantMap{{"action", "cut"}});
    EXPECT_TRUE(edit->text().isEmpty());
    launch.call("editAction", QVariantMap{{"action", "undo"}});
    EXPECT_EQ(edit->text(), QStringLiteral("some text"));
}

TEST_F(WindowControllerTest, TitleBarAppearanceAndUnknownMethods) {
    Launch launch(frames);
    struct Case {
        QVariant arguments;
        bool dark;
    };
    // The cases share one controller, so order matters. Dark is switched on again before the bare
    // true, which shows that malformed arguments turn it off and do not merely leave it unchanged.
    // The integer 1 does not count as true.
    for (const Case& c : std::vector<Case>{{QVariantMap{{"dark", true}}, true},
                                           {QVariantMap{{"dark", 1}}, false},
                                           {QVariantMap{{"dark", true}}, true},
                                           {QVariant(true), false},
                                           {QVariantMap{}, false}}) {
        EXPECT_FALSE(launch.call("setDarkTitleBar", c.arguments).isValid());
        EXPECT_EQ(launch.controller.darkTitleBar(), c.dark);
    }
    // An unknown method surfaces as an exception in the caller, unlike bad arguments to a known
    // one.
    EXPECT_THROW(launch.call("setCornerRadius"), NotImplementedException);
}

}  // namespace
}  // namespace ostrel
