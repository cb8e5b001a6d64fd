// The Wayland path against a fake desktop portal on a private bus: the portal's picture opens the
// overlay, a second refusal in a process tells App, a cancellation tells nothing, and the global
// shortcut is bound, fires and is only offered where the portal has global shortcuts.
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/time/scheduler.h"
#include "host/screenshot/desktop_portal.h"
#include "host/screenshot/screenshot_overlay_controller.h"
#include "host/screenshot/screenshot_overlay_window.h"
#include "tests/support/fake_desktop_portal.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QMutex>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

namespace ostrel::host {
namespace {

/// The portal's Screenshot interface: each call answers with the next queued response code (0
/// with the file's URI).
class FakeScreenshotPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
public:
    // Guards the codes and the call count, which the test's thread and the portal's thread both
    // use.
    QMutex mutex;
    // Taken from the front, one per call: 0 grants, 1 is a cancellation and 2 a refusal. An empty
    // queue counts as a refusal, so an unexpected call still gets an answer.
    QList<uint> codes;
    QString uri;
    int calls = 0;

public Q_SLOTS:
    QDBusObjectPath Screenshot(const QString&, const QVariantMap& options) {
        QMutexLocker lock(&mutex);
        ++calls;
        // A bus name such as :1.42 becomes 1_42. Together with the caller's token this gives a
        // request path the caller can work out beforehand, so it can listen for the response
        // before making the call.
        QString sender = message().service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, options.value("handle_token").toString());
        const uint code = codes.isEmpty() ? 2 : codes.takeFirst();
        QDBusMessage response = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << code << (code == 0 ? QVariantMap{{"uri", uri}} : QVariantMap());
        // The connection is available from the D-Bus context only during the call, so a copy goes
        // into the queued function that sends the response later.
        QDBusConnection bus = connection();
        // The answer follows the call's reply, as the real portal's does.
        QMetaObject::invokeMethod(this, [bus, response]() mutable { bus.send(response); }, Qt::QueuedConnection);
        return QDBusObjectPath(path);
    }
};

/// The portal's GlobalShortcuts interface: sessions are granted and press() fires the shortcut in
/// the last one. (Binding, whose list of structures a fake cannot take through Qt's slot export,
/// is refused; the session stays the one the shortcut fires in.)
class FakeShortcutsPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)
public:
    QMutex mutex;
    int sessions = 0;
    QString session;
    // Exported as a D-Bus property along with the slots and signals, so a client can read which
    // version of the interface is offered.
    uint version() const { return 1; }

    /// Emits Activated for the bound shortcut of the last session. It is emitted on the portal's
    /// own thread, after the answer that granted the session, as a portal sends them.
    void press() {
        // Called from the test's thread while the object lives on another, so the function is
        // queued there, behind a response that was queued earlier.
        QMetaObject::invokeMethod(this, [this] {
            QString last;
            {
                // The lock covers only the copy; the signal goes out after it is released, so no
                // send happens with the mutex held.
                QMutexLocker lock(&mutex);
                last = session;
            }
            Q_EMIT Activated(QDBusObjectPath(last), QStringLiteral("capture"), 1, QVariantMap());
        });
    }

Q_SIGNALS:
    void Activated(const QDBusObjectPath& sessionHandle, const QString& shortcutId, qulonglong timestamp, const QVariantMap& options);

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap& options) {
        const QString sender = message().service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        // Built like a request path but from the session's own token. Both the stored session and
        // the response carry this handle, so a later press names a session the client knows.
        const QString handle =
            QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2").arg(sender, options.value("session_handle_token").toString());
        {
            QMutexLocker lock(&mutex);
            session = handle;
        }
        const QDBusObjectPath request = answer(options, QVariantMap{{"session_handle", handle}});
        // Counted once the answer is queued, so a press made on seeing the count follows it.
        QMutexLocker lock(&mutex);
        ++sessions;
        return request;
    }

private:
    // Returns the request path at once and queues a successful response for it, so the method's
    // reply goes out before the signal.
    QDBusObjectPath answer(const QVariantMap& options, const QVariantMap& results) {
        const QString sender = message().service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, options.value("handle_token").toString());
        QDBusMessage response = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << uint(0) << results;
        QDBusConnection bus = connection();
        QMetaObject::invokeMethod(this, [bus, response]() mutable { bus.send(response); }, Qt::QueuedConnection);
        return QDBusObjectPath(path);
    }
};

// Joins the private bus, a fake portal on its own thread and the real controller, with the test
// playing App. With the portal on another thread, it can answer while the test's thread waits.
struct PortalFixture {
    explicit PortalFixture(bool withShortcuts = false) {
        // Without a bus the fixture stays unready and the other parts are never built, so each
        // test asserts readiness before touching them.
        if (!bus.connected()) return;
        QDBusConnection portalBus = bus.connect(QStringLiteral("fake-screenshot-portal"));
        QObject* exported = nullptr;
        if (withShortcuts) {
            // Just one of the two fakes exists in a fixture. With the shortcuts fake there is no
            // Screenshot interface, and the helpers that use the screenshot fake must not be
            // called.
            exported = shortcuts = new FakeShortcutsPortal;
        } else {
            exported = fake = new FakeScreenshotPortal;
        }
        // Moved before it is registered, and registered from its own thread below.
        exported->moveToThread(&thread);
        thread.start();
        bool ok = false;
        QMetaObject::invokeMethod(
            exported,
            [&] {
                // The object is exported before the service name is claimed, so whoever sees the
                // name finds the interfaces already there. A failure of either step leaves the
                // fixture unready.
                ok = portalBus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), exported,
                                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                                  QDBusConnection::ExportAllProperties) &&
                     portalBus.registerService(DesktopPortal::kService);
            },
            Qt::BlockingQueuedConnection);
        ready = ok;
        // The client gets its own connection, separate from the portal's, so the calls really
        // travel over the bus.
        portal = std::make_unique<DesktopPortal>(bus.connect(QStringLiteral("app")), *scheduler);
        // The capture option replaces the screen grab with the portal's route, and the hot key
        // uses the same portal object. Both refer to it, so the portal must outlive the
        // controller.
        controller = std::make_unique<ScreenshotOverlayController>(
            channels, nullptr,
            ScreenshotOverlayController::Options{
                .hotKey = std::make_unique<PortalGlobalHotKey>(*portal),
                .scheduler = scheduler,
                .cacheDir = dir.path(),
                .capture = [this](CaptureOptions) { return portalCaptureSession(*portal); }});
        channels.setHandler(ChannelSide::App, QStringLiteral("screenshot"), [this](MethodCall call) -> QCoro::Task<QVariant> {
            // Keeps the arguments of the action reports alone; other calls to App get an empty
            // answer and leave no trace.
            if (call.method == QLatin1String("onAction")) actions.append(call.argumentMap());
            co_return QVariant();
        });
    }
    ~PortalFixture() {
        // The controller goes first, because its hot key and its capture function refer to the
        // portal.
        controller.reset();
        portal.reset();
        // The fake belongs to the other thread, so its deletion is requested there instead of
        // being done here.
        if (fake) QMetaObject::invokeMethod(fake, &QObject::deleteLater);
        if (shortcuts) QMetaObject::invokeMethod(shortcuts, &QObject::deleteLater);
        thread.quit();
        // A QThread must not be destroyed while it runs, so the thread has to end before the
        // members go.
        thread.wait();
    }
    void queue(QList<uint> codes) {
        QMutexLocker lock(&fake->mutex);
        fake->codes = std::move(codes);
    }
    int portalCalls() {
        QMutexLocker lock(&fake->mutex);
        return fake->calls;
    }
    // Calls the host as App would and runs the task to its end. The end of the call is not the end
    // of a capture, so tests wait separately for the overlay or the signal.
    QVariant call(const QString& method, const QVariant& arguments = {}) {
        return runTask(channels.invoke(ChannelSide::App, QStringLiteral("screenshot"), method, arguments));
    }

    // Declared before the portal and the controller, so the bus is still there while they are
    // taken down.
    test::PrivateBus bus;
    QThread thread;
    FakeScreenshotPortal* fake = nullptr;
    FakeShortcutsPortal* shortcuts = nullptr;
    bool ready = false;
    QTemporaryDir dir;
    MethodChannelBus channels;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::unique_ptr<DesktopPortal> portal;
    std::unique_ptr<ScreenshotOverlayController> controller;
    QList<QVariantMap> actions;
};

TEST(ScreenshotPortal, TheReturnedFileOpensTheOverlay) {
    PortalFixture f;
    ASSERT_TRUE(f.ready);
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // Twice the screen's size in points, from which the session must work out a scale of 2.
    QImage picture(screen * 2, QImage::Format_RGB32);
    picture.fill(Qt::magenta);
    const QString file = f.dir.filePath("portal.png");
    ASSERT_TRUE(picture.save(file));
    f.fake->uri = QUrl::fromLocalFile(file).toString();
    f.queue({0});

    f.call("capture", QVariantMap{{"sendToCurrent", true}});
    // The answer comes from another thread over a real bus, so this waits in real time; the
    // fixture's fake clock does not move.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.controller->overlay() != nullptr; }, 10000));
    const ScreenshotSession& session = f.controller->overlay()->view().session();
    EXPECT_EQ(session.image.pixelColor(10, 10), QColor(Qt::magenta));
    EXPECT_DOUBLE_EQ(session.scale, 2);
    // A portal hands over one finished picture and no list of windows, so there is nothing to snap
    // to and no alternate picture.
    EXPECT_TRUE(session.windowRects.isEmpty());
    EXPECT_FALSE(session.hasAltImage());
    EXPECT_TRUE(f.actions.isEmpty());
}

TEST(ScreenshotPortal, SecondRefusalTellsAppAndACancellationNothing) {
    PortalFixture f;
    ASSERT_TRUE(f.ready);
    f.fake->uri = QStringLiteral("https://example.invalid/shot.png");
    // One code per step below, in the same order. The fourth grants the request, but with the URI
    // above, which is no local file.
    f.queue({2, 1, 2, 0, 1});
    QSignalSpy ended(f.controller.get(), &ScreenshotOverlayController::captureEnded);
    struct Step {
        const char* what;
        QStringList actionsAfter;
    };
    // Refusals are counted across the cancellation between them: the first is silent, and the
    // second sends one permission action. The list is cumulative, so the last two steps check that
    // nothing more is added.
    const std::vector<Step> steps = {
        {"refused: the desktop has just asked the user", {}},
        {"cancelled", {}},
        {"refused again", {"permission"}},
        {"granted, but the URI is no local file: never read", {"permission"}},
        {"cancelled", {"permission"}},
    };
    for (const Step& step : steps) {
        // The spy counts all captures of this test, so the end of this one shows as growth over
        // the earlier count.
        const qsizetype before = ended.size();
        f.call("capture", QVariantMap{{"sendToCurrent", true}});
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended.size() > before; }, 10000)) << step.what;
        // The action travels to App on a later turn.
        auto actions = [&] {
            QStringList names;
            for (const QVariantMap& action : f.actions) names.append(action.value("action").toString());
            return names;
        };
        (void)QTest::qWaitFor([&] { return actions().size() >= step.actionsAfter.size(); }, 5000);
        EXPECT_EQ(actions(), step.actionsAfter) << step.what;
        EXPECT_EQ(f.controller->overlay(), nullptr) << step.what;
    }
    // The action has the same three keys whatever it is, with empty strings where there is no file
    // or directive.
    EXPECT_EQ(f.actions[0], (QVariantMap{{"action", "permission"}, {"path", ""}, {"directiveId", ""}}));
}

TEST(ScreenshotPortal, NoGlobalShortcutsNoHotKey) {
    PortalFixture f;
    ASSERT_TRUE(f.ready);
    EXPECT_EQ(f.call("hotkeyAvailable"), QVariant(false));
    // The same key and modifiers are accepted in the next test, so the refusal here is due to the
    // portal having no shortcuts.
    EXPECT_EQ(f.call("configure", QVariantMap{{"hotkeyKey", 83}, {"hotkeyModifiers", 5}}), QVariant(false));
    // Key 0 asks for no shortcut, and that succeeds even where none can be bound.
    EXPECT_EQ(f.call("configure", QVariantMap{{"hotkeyKey", 0}}), QVariant(true));
}

TEST(ScreenshotPortal, GlobalShortcutStartsACapture) {
    PortalFixture f(true);
    ASSERT_TRUE(f.ready);
    EXPECT_EQ(f.call("hotkeyAvailable"), QVariant(true));
    EXPECT_EQ(f.call("configure", QVariantMap{{"hotkeyKey", 83}, {"hotkeyModifiers", 5}}), QVariant(true));
    auto sessions = [&] {
        QMutexLocker lock(&f.shortcuts->mutex);
        return f.shortcuts->sessions;
    };
    // Configuring returns before the portal has granted a session. A press sent earlier would name
    // an empty session, so the test waits for the count, which rises only once the answer is
    // queued.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sessions() == 1; }, 10000));

    // A press asks this fake portal for a picture, which it cannot give: the capture ends
    // without an overlay, and the desktop's refusal is only noted.
    QSignalSpy ended(f.controller.get(), &ScreenshotOverlayController::captureEnded);
    f.shortcuts->press();
    // The end of a capture that nobody asked for over the channel shows that the press alone
    // started it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.isEmpty(); }, 10000));
    EXPECT_EQ(f.controller->overlay(), nullptr);
}

TEST(ScreenshotPortal, TriggerTexts) {
    struct Case {
        qint64 key, modifiers;
        const char* trigger;
    };
    // Letters come out in lower case, and modifiers add up: 8 is LOGO and 10 is LOGO with CTRL, so
    // CTRL is 2. Key 32 has no trigger text, and its modifiers are then dropped too.
    for (const Case& c : std::vector<Case>{{83, 5, "ALT+SHIFT+s"}, {65, 10, "LOGO+CTRL+a"}, {113, 0, "F2"}, {48, 8, "LOGO+0"}, {32, 5, ""}})
        EXPECT_EQ(portalTrigger(c.key, c.modifiers), QLatin1String(c.trigger)) << c.key;
}

}  // namespace
}  // namespace ostrel::host

#include "portal_test.moc"
