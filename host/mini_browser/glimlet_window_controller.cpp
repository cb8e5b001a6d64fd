/*
 * Answers the "open", "close" and "closeAll" calls of the "glimlet" channel and keeps one web
 * window for each lower-case host. m_windows holds the windows, m_lru their hosts from longest
 * unused to latest used, and m_focusedHost the one last opened or activated. The three have to
 * change together, after which App is sent the new state. A window ends either from here, through
 * destroyWindow, or by its own closing, which arrives at windowDidClose.
 */
#include "host/mini_browser/glimlet_window_controller.h"

#include "app/framework/async/fire_and_forget.h"
#include "host/mini_browser/glimlet_window.h"

#include <QNetworkAccessManager>

namespace ostrel::host {

namespace {

// An empty string counts as missing, so the caller's default applies to both.
std::optional<QString> nonEmptyString(const QVariantMap& map, const QString& key) {
    std::optional<QString> value = channelString(map.value(key));
    if (value && value->isEmpty()) return std::nullopt;
    return value;
}

}  // namespace

// The bus is read from m_options because the parameter has been moved from by then, so m_options
// must be declared before m_channel. The bus must not be null.
GlimletWindowController::GlimletWindowController(GlimletWindowsOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_channel(*m_options.bus, QStringLiteral("glimlet"), ChannelSide::Host) {}

GlimletWindowController::~GlimletWindowController() {
    for (GlimletWindow* window : std::as_const(m_windows)) {
        // tearDown silences the window first, so its closing cannot call back and change m_windows
        // during this loop.
        window->tearDown();
        delete window;
    }
}

QNetworkAccessManager& GlimletWindowController::network() {
    if (!m_network) m_network = new QNetworkAccessManager(this);
    return *m_network;
}

// Not a coroutine itself: the work is done before it returns, and its exceptions leave the call
// directly, not through the task.
QCoro::Task<QVariant> GlimletWindowController::handle(MethodCall call) {
    if (call.method == QLatin1String("open")) {
        const std::optional<QUrl> url = glimletOpenUrl(call.arguments);
        if (!url) throw PlatformException(QStringLiteral("BAD_ARGS"), QStringLiteral("url required"));
        open(*url, call.argumentMap());
    } else if (call.method == QLatin1String("close")) {
        // A missing host becomes an empty one, which closeWindow ignores without publishing.
        closeWindow(call.stringArgument(QStringLiteral("host")).value_or(QString()).toLower(), true);
    } else if (call.method == QLatin1String("closeAll")) {
        // keys() is a copy, so windows can be taken out of the map during the loop. App gets one
        // message at the end, not one for each window.
        for (const QString& host : m_windows.keys()) closeWindow(host, false);
        publishWindows();
    } else {
        throw NotImplementedException(m_channel.name(), call.method);
    }
    return []() -> QCoro::Task<QVariant> { co_return QVariant(); }();
}

void GlimletWindowController::open(const QUrl& url, const QVariantMap& arguments) {
    // A host given in the call goes before the URL's own. It is lowered because it is the key in
    // m_windows.
    QString host = nonEmptyString(arguments, QStringLiteral("host")).value_or(QString()).toLower();
    if (host.isEmpty()) host = url.host().toLower();
    const QString title = nonEmptyString(arguments, QStringLiteral("title")).value_or(host);
    const QString absolute = url.toString(QUrl::FullyEncoded);

    GlimletWindow* window = m_windows.value(host);
    const bool fresh = window == nullptr;
    if (fresh) {
        while (m_windows.size() >= kMaxWindows && !m_lru.isEmpty()) destroyWindow(m_lru.first());
        window = new GlimletWindow(host, this);
    }
    // Opening the address a window was last opened with only brings it forward; labels, title and
    // token of that call are ignored. Where the user has since gone inside the page does not
    // count.
    if (fresh || window->currentUrl != absolute) {
        GlimletWindow::Labels& labels = window->labels;
        const std::pair<const char*, QString*> texts[] = {
            {"reloadLabel", &labels.reload},   {"forwardLabel", &labels.forward},         {"discussLabel", &labels.discuss},
            {"navBackLabel", &labels.navBack}, {"navForwardLabel", &labels.navForward},
        };
        // A missing or empty text keeps the one already there, be it the default or that of an
        // earlier "open".
        for (const auto& [key, label] : texts)
            if (const auto value = nonEmptyString(arguments, QLatin1String(key))) *label = *value;
        const QVariantMap mic = channelMap(arguments.value(QStringLiteral("micLabels"))).value_or(QVariantMap());
        const std::pair<const char*, QString*> micTexts[] = {
            {"title", &labels.micTitle}, {"body", &labels.micBody}, {"allow", &labels.micAllow}, {"deny", &labels.micDeny}};
        for (const auto& [key, label] : micTexts)
            if (const auto value = nonEmptyString(mic, QLatin1String(key))) *label = *value;
        // Unlike the labels, this does not keep its earlier value: when missing, it falls back to
        // false.
        window->canDiscuss = channelBool(arguments.value(QStringLiteral("canDiscuss"))).value_or(false);
        if (const auto bytes = channelBytes(arguments.value(QStringLiteral("mark")))) {
            const QImage mark = QImage::fromData(*bytes);
            // Bytes that do not decode to an image leave the earlier mark in place.
            if (!mark.isNull()) window->markImage = mark;
        }
        // Must be set before the load, since every navigation is checked against it. The host was
        // lowered above, as the policy's comparison needs.
        window->lockedHost = window->host();
        window->currentUrl = absolute;

        if (!window->isBuilt()) window->buildWindow();
        window->setDark(channelBool(arguments.value(QStringLiteral("dark"))).value_or(false));
        window->setDisplayName(title);
        window->updateTitleIcon();
        window->updateTitleItemSize();
        window->loadFavicon(url);
        // Comes after the title is set, so that a title reported by the page can replace it.
        window->load(url, nonEmptyString(arguments, QStringLiteral("token")).value_or(QString()));
    }
    // Has to come before bringToFront: the activation calls windowDidFocus, which ignores a host
    // that is not in the map.
    if (fresh) m_windows.insert(host, window);
    touch(host);
    m_focusedHost = host;
    window->bringToFront();
    publishWindows();
}

void GlimletWindowController::closeWindow(const QString& host, bool publish) {
    if (host.isEmpty()) return;
    if (m_windows.contains(host)) destroyWindow(host);
    if (publish) publishWindows();
}

// Takes the window out of the map before ending it and does not publish; that is left to the
// callers.
void GlimletWindowController::destroyWindow(const QString& host) {
    GlimletWindow* window = m_windows.take(host);
    forget(host);
    if (!window) return;
    window->tearDown();
    window->deleteLater();
}

void GlimletWindowController::windowDidClose(const QString& host) {
    GlimletWindow* window = m_windows.take(host);
    // Already taken out by another path, so there is nothing to end or publish.
    if (!window) return;
    forget(host);
    // It is closing now, inside its own close handling: it goes on a later turn.
    window->deleteLater();
    publishWindows();
}

void GlimletWindowController::windowDidFocus(const QString& host) {
    // A late activation of a removed window must not put its host back into m_lru.
    if (!m_windows.contains(host)) return;
    m_focusedHost = host;
    touch(host);
    publishWindows();
}

void GlimletWindowController::touch(const QString& host) {
    // Removed before it is appended, so a host is listed once: touching "a" in [a, b, c] gives [b,
    // c, a].
    m_lru.removeAll(host);
    m_lru.append(host);
}

void GlimletWindowController::forget(const QString& host) {
    m_lru.removeAll(host);
    if (m_focusedHost == host) m_focusedHost.reset();
}

// With no focused host, "focused" goes out as a null value; no other window takes its place until
// one is opened or activated.
void GlimletWindowController::publishWindows() {
    send(QStringLiteral("onWindows"), QVariantMap{{QStringLiteral("hosts"), QStringList(m_windows.keys())},
                                                  {QStringLiteral("focused"), m_focusedHost ? QVariant(*m_focusedHost) : QVariant()}});
}

void GlimletWindowController::sendAction(const QString& action, const QString& url) {
    sendAction(action, QVariantMap{{QStringLiteral("url"), url}});
}

void GlimletWindowController::sendAction(const QString& action, QVariantMap payload) {
    // The payload is a copy, so the caller's map stays as it was; an "action" entry already in it
    // is replaced.
    payload.insert(QStringLiteral("action"), action);
    send(QStringLiteral("onAction"), payload);
}

void GlimletWindowController::send(const QString& method, const QVariantMap& arguments) {
    // The token never travels in a callback, so these can be traced freely.
    fireAndForget(m_channel.invokeMethod(method, arguments), QStringLiteral("glimlet.") + method);
}

}  // namespace ostrel::host
