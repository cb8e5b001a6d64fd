/*
 * Talks to the desktop portal over D-Bus for two things, a global capture shortcut and a
 * screenshot. Both go through request, which turns the portal's two-step reply (a method return,
 * then a Response signal on a request object) into one awaitable PortalAnswer. A shortcut needs
 * CreateSession and then BindShortcuts on the session that came back; presses arrive later as
 * Activated signals and reach the hot key through captureShortcutActivated. m_session and
 * m_bindGeneration are shared between binding and closing, so that a bind overtaken while it waits
 * gives up instead of installing its session.
 */
#include "host/screenshot/desktop_portal.h"

#include "app/framework/async/fire_and_forget.h"
#include "app/framework/time/scheduler.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QUrl>
#include <coroutine>
#include <memory>

namespace ostrel::host {

namespace {

/// One shortcut as BindShortcuts takes it: (s a{sv}).
struct PortalShortcut {
    // The portal sends this id back with each press, where onActivated compares it.
    QString id;
    QVariantMap properties;
};

// The order of the writes is the wire format: a structure of one string and one map, read back in
// the same order below.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

}  // namespace
}  // namespace ostrel::host

// The macro has to stand outside any namespace and before the first QVariant::fromValue of the
// type, which is why the namespace is closed and opened again around it.
Q_DECLARE_METATYPE(ostrel::host::PortalShortcut)

namespace ostrel::host {

namespace {

const QString kCaptureShortcut = QStringLiteral("capture");

/// Waits for the Response signal of one request object, or for the time bound.
class ResponseWaiter : public QObject {
    Q_OBJECT
public:
    // Three sources race to call this: the Response signal, a failed method call and the timer.
    // The first one wins and later calls return at once, so the coroutine is resumed a single
    // time. The handle is taken out of m_resume before resuming, because the resumed code may run
    // to its end inside this call.
    void finish(PortalAnswer answer) {
        if (m_done) return;
        m_done = true;
        m_answer = std::move(answer);
        if (m_resume) std::exchange(m_resume, {}).resume();
    }
    // True when an answer came before the co_await was reached; the coroutine then goes on without
    // suspending, as nothing would resume it any more.
    bool await_ready() const noexcept { return m_done; }
    void await_suspend(std::coroutine_handle<> handle) { m_resume = handle; }
    PortalAnswer await_resume() const { return m_answer; }

public Q_SLOTS:
    void Response(uint code, const QVariantMap& results) { finish(PortalAnswer{code, results}); }

private:
    bool m_done = false;
    PortalAnswer m_answer;
    std::coroutine_handle<> m_resume;
};

// Builds the sender part of a request path from the connection's unique name: ":1.42" loses its
// colon and becomes "1_42".
QString senderPathPart(const QDBusConnection& connection) {
    QString name = connection.baseService();
    if (name.startsWith(QLatin1Char(':'))) name.remove(0, 1);
    return name.replace(QLatin1Char('.'), QLatin1Char('_'));
}

}  // namespace

DesktopPortal::DesktopPortal(QDBusConnection connection, Scheduler& scheduler, QObject* parent)
    : QObject(parent), m_connection(std::move(connection)), m_scheduler(scheduler) {
    // Both the element and the list have to be known to QtDBus, since BindShortcuts is sent a
    // QList of shortcuts.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    // A slot named by its signature is matched by the names of its parameters' types: until a
    // type is registered by name the connection is refused, and no press would ever arrive.
    qRegisterMetaType<QDBusObjectPath>();
    if (!m_connection.connect(kService, kPath, QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), QStringLiteral("Activated"),
                              this, SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap))))
        qWarning("The desktop portal's global shortcut presses cannot be received: %s", qPrintable(m_connection.lastError().message()));
}

DesktopPortal::~DesktopPortal() { closeShortcutSession(); }

// Reads the interface's version property and looks only at whether a normal reply came, not at the
// number. The call blocks the calling thread for up to 2000 ms, and an error or time-out is kept
// as false for the life of this object.
bool DesktopPortal::hasGlobalShortcuts() {
    if (!m_hasGlobalShortcuts) {
        QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.portal.GlobalShortcuts") << QStringLiteral("version");
        const QDBusMessage reply = m_connection.call(get, QDBus::Block, 2000);
        m_hasGlobalShortcuts = reply.type() == QDBusMessage::ReplyMessage;
    }
    return *m_hasGlobalShortcuts;
}

// The token decides the path on which the portal answers. For the sender ":1.42" and the first
// request it is /org/freedesktop/portal/desktop/request/1_42/ostrel1. With an empty argument list
// there is no options map to carry the token, so callers pass at least an options map as the last
// element.
QCoro::Task<PortalAnswer> DesktopPortal::request(QString interface, QString method, QVariantList arguments,
                                                 std::chrono::milliseconds bound) {
    const QString token = QStringLiteral("ostrel%1").arg(++m_tokens);
    QVariantMap options = arguments.isEmpty() ? QVariantMap() : arguments.last().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    if (!arguments.isEmpty()) arguments.last() = options;
    // Listen on the request's path before asking, so that a quick answer is not lost.
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(senderPathPart(m_connection), token);
    // Shared between this coroutine and the timer's closure, so the waiter is still there
    // whichever of them ends last.
    auto waiter = std::make_shared<ResponseWaiter>();
    const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
    m_connection.connect(kService, path, requestInterface, QStringLiteral("Response"), waiter.get(), SLOT(Response(uint, QVariantMap)));

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    call.setArguments(arguments);
    // A child of the waiter, so it is deleted together with it.
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call), waiter.get());
    QDBusConnection connection = m_connection;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, waiter.get(),
                     [waiter = waiter.get(), path, connection, requestInterface](QDBusPendingCallWatcher* done) mutable {
                         const QDBusPendingReply<QDBusObjectPath> reply = *done;
                         if (reply.isError()) {
                             // The call itself failed, so no Response will follow; code 2 ends the
                             // wait now rather than at the time bound.
                             waiter->finish(PortalAnswer{2, {}});
                             return;
                         }
                         // Older portals answer on a path of their own choosing.
                         const QString handle = reply.value().path();
                         if (handle != path)
                             connection.connect(kService, handle, requestInterface, QStringLiteral("Response"), waiter,
                                                SLOT(Response(uint, QVariantMap)));
                     });
    // Code 1 keeps silence apart from a refusal: portalCaptureSession reports only code 2 as
    // refused.
    TimerHandle timer = m_scheduler.singleShot(bound, [waiter] { waiter->finish(PortalAnswer{1, {}}); });
    PortalAnswer answer = co_await *waiter;
    timer.cancel();
    connection.disconnect(kService, path, requestInterface, QStringLiteral("Response"), waiter.get(), SLOT(Response(uint, QVariantMap)));
    co_return answer;
}

// Runs in two awaited steps, and the portal object may be destroyed or the shortcut closed or
// rebound during either. After each step self is tested before a member is touched.
QCoro::Task<bool> DesktopPortal::bindCaptureShortcut(QString trigger) {
    closeShortcutSession();
    // Taken after closeShortcutSession, which counts up as well. registerKey closes once more
    // before that, so the first key registered on a new portal gets generation 3 and the session
    // token "ostrel_snap3".
    const int generation = ++m_bindGeneration;
    QPointer<DesktopPortal> self(this);
    const QString interface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
    const PortalAnswer created = co_await request(
        interface, QStringLiteral("CreateSession"),
        {QVariantMap{{QStringLiteral("session_handle_token"), QStringLiteral("ostrel_snap%1").arg(generation)}}}, std::chrono::seconds(30));
    // A different generation means a later bind or close came in during the wait; going on would
    // overwrite the session that the later call set up or cleared.
    if (!self || generation != m_bindGeneration || created.code != 0) co_return false;
    const QString session = created.results.value(QStringLiteral("session_handle")).toString();
    if (session.isEmpty()) co_return false;
    // Stored before BindShortcuts is awaited, so that closing during the up to two minutes of
    // confirmation finds the session and ends it.
    m_session = session;
    const QList<PortalShortcut> shortcuts = {
        PortalShortcut{kCaptureShortcut, QVariantMap{{QStringLiteral("description"), QStringLiteral("Take a screenshot")},
                                                     {QStringLiteral("preferred_trigger"), trigger}}}};
    const PortalAnswer bound = co_await request(
        interface, QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(shortcuts), QString(), QVariantMap()},
        std::chrono::minutes(2));
    co_return self && bound.code == 0;
}

// The count goes up even when no session is open, because a CreateSession may still be on its way
// and must not take effect afterwards.
void DesktopPortal::closeShortcutSession() {
    ++m_bindGeneration;
    if (m_session.isEmpty()) return;
    m_connection.asyncCall(QDBusMessage::createMethodCall(kService, m_session, QStringLiteral("org.freedesktop.portal.Session"),
                                                          QStringLiteral("Close")));
    m_session.clear();
}

void DesktopPortal::onActivated(const QDBusObjectPath& session, const QString& shortcutId, qulonglong, const QVariantMap&) {
    // The signal is subscribed for the whole portal path, so presses of an earlier session or
    // another shortcut are filtered out here.
    if (!m_session.isEmpty() && session.path() == m_session && shortcutId == kCaptureShortcut) Q_EMIT captureShortcutActivated();
}

// Key 83 with modifiers 5 (1 + 4) gives "ALT+SHIFT+s"; key 113 with 10 (2 + 8) gives
// "LOGO+CTRL+F2", as 113 - 111 is 2. Letters are sent in lower case and Shift is named separately.
QString portalTrigger(qint64 key, qint64 modifiers) {
    QString name;
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) name = QChar(char16_t(key)).toLower();
    else if (key >= 112 && key <= 123) name = QStringLiteral("F%1").arg(key - 111);
    else return {};
    QStringList parts;
    if (modifiers & 8) parts << QStringLiteral("LOGO");
    if (modifiers & 2) parts << QStringLiteral("CTRL");
    if (modifiers & 1) parts << QStringLiteral("ALT");
    if (modifiers & 4) parts << QStringLiteral("SHIFT");
    parts << name;
    return parts.join(QLatin1Char('+'));
}

// Keeps a reference, so the portal has to outlive the hot key.
PortalGlobalHotKey::PortalGlobalHotKey(DesktopPortal& portal) : m_portal(portal) {
    QObject::connect(&portal, &DesktopPortal::captureShortcutActivated, &portal, [this] { pressed(); });
}

bool PortalGlobalHotKey::available() const { return m_portal.hasGlobalShortcuts(); }

// True means only that the bind was started; the outcome of the user's confirmation is not
// reported here. The old session is closed before the checks, so an unmappable key leaves no
// shortcut held.
bool PortalGlobalHotKey::registerKey(qint64 key, qint64 modifiers) {
    m_portal.closeShortcutSession();
    const QString trigger = portalTrigger(key, modifiers);
    if (trigger.isEmpty() || !m_portal.hasGlobalShortcuts()) return false;
    fireAndForget(m_portal.bindCaptureShortcut(trigger), QStringLiteral("screenshot.bindShortcut"));
    return true;
}

void PortalGlobalHotKey::unregisterKey() { m_portal.closeShortcutSession(); }

QCoro::Task<CaptureResult> portalCaptureSession(DesktopPortal& portal) {
    const PortalAnswer answer = co_await portal.request(
        QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"),
        {QString(), QVariantMap{{QStringLiteral("interactive"), false}}}, std::chrono::minutes(2));
    // Only this branch sets the refused flag. A cancelled or unanswered request, and every failure
    // below, gives an empty result with the flag unset.
    if (answer.code == 2) co_return CaptureResult{std::nullopt, true};
    if (answer.code != 0) co_return CaptureResult{};
    // Only a file on this machine is read; the portal never hands out anything else for this.
    const QUrl uri(answer.results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile()) co_return CaptureResult{};
    QImage image(uri.toLocalFile());
    const QRectF bounds = screensBounds();
    // Both sides of bounds are checked before the division below, and an unreadable file shows up
    // as a null image.
    if (image.isNull() || bounds.width() < 1 || bounds.height() < 1) co_return CaptureResult{};
    ScreenshotSession session;
    session.bounds = bounds;
    session.image = image.convertToFormat(QImage::Format_RGB32);
    // Picture pixels per unit of screen width: a picture 2880 wide over bounds 1440 wide gives 2.
    session.scale = image.width() / bounds.width();
    if (!(session.scale > 0)) session.scale = 1;
    co_return CaptureResult{std::move(session), false};
}

}  // namespace ostrel::host

#include "desktop_portal.moc"
