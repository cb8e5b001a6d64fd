/*
 * Runs one web window for one host: it builds the native window with a private profile, page and
 * view, puts the login cookie in place before the load, and turns page and toolbar events into
 * messages that go to App through the controller. buildWindow has to run before setDark and load,
 * which show nothing without a window and a page. Callbacks can arrive late, so m_isTearingDown
 * and m_loadGeneration tell them that their window or their load is over.
 */
#include "host/mini_browser/glimlet_window.h"

#include "app/framework/time/scheduler.h"
#include "host/image_viewer/hover_pill_button.h"
#include "host/mini_browser/glimlet_container_window.h"
#include "host/mini_browser/glimlet_page.h"
#include "host/mini_browser/glimlet_request_interceptor.h"
#include "host/mini_browser/glimlet_window_controller.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QNetworkCookie>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace ostrel::host {

namespace {

// Without the cookie seen in the store by then, the page loads anyway: a Glimlet that does not know
// the user still shows its page.
constexpr std::chrono::milliseconds kCookieGrace{2000};
// Light mode takes the style's own palette; dark mode sets its roles by hand.
QPalette windowPalette(bool dark) {
    if (!dark) return QApplication::style()->standardPalette();
    QPalette palette;
    const QColor window(0x1e, 0x1e, 0x1e), text(0xf2, 0xf2, 0xf2), muted(0x8a, 0x8a, 0x8a);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(0x16, 0x16, 0x16));
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x2a, 0x2a, 0x2a));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, muted);
    // The calls above set a colour for the disabled state as well, so the muted text has to come
    // after them or it would be overwritten.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, muted);
    return palette;
}

}  // namespace

GlimletWindow::GlimletWindow(QString host, GlimletWindowController* manager)
    : m_host(std::move(host)), m_manager(manager) {}

GlimletWindow::~GlimletWindow() {
    // Set first, so that a close or an activation during the destruction no longer reaches the
    // manager.
    m_isTearingDown = true;
    // Downloads still running end with the profile; their jobs go without a callback.
    for (QWebEngineDownloadRequest* download : m_downloadJobs.keys()) disconnect(download, nullptr, this, nullptr);
    if (m_profile) disconnect(m_profile.get(), nullptr, this, nullptr);
    if (m_window) disconnect(m_window.get(), nullptr, this, nullptr);
    // The page goes while its view and its profile still exist.
    if (m_page) disconnect(m_page, nullptr, this, nullptr);
    // The page is a child of the view. Deleting it here takes it out of the view, which then does
    // not delete it a second time.
    delete m_page;
    // This deletes the view with its window, while the profile member is still alive.
    m_window.reset();
}

void GlimletWindow::buildWindow() {
    if (m_window) return;
    m_window = std::make_unique<GlimletContainerWindow>();
    m_window->setObjectName(QStringLiteral("GlimletWindow"));
    // m_window owns the native window; if Qt deleted it on close as well, it would be freed twice.
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_window->setContextMenuPolicy(Qt::NoContextMenu);
    m_window->resize(kWindowSize);
    // Every window opens centred at its size; no frame is kept between windows.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), kWindowSize);
        // The available area leaves out panels and docks. With 1920x1040 free at the origin the
        // centre is (959, 519), and the 1024x768 window lands at (448, 136).
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    // Reached when the window closes by itself, for instance by its close button; tearDown
    // disconnects this before it closes the window.
    connect(m_window.get(), &GlimletContainerWindow::closing, this, [this] {
        if (!m_isTearingDown && m_manager) m_manager->windowDidClose(m_host);
    });
    connect(m_window.get(), &GlimletContainerWindow::activated, this, [this] {
        if (!m_isTearingDown && m_manager) m_manager->windowDidFocus(m_host);
    });

    buildToolbar();

    // No storage name: an off-the-record profile whose cookies, storage and cache live in memory
    // and end with this window.
    m_interceptor = std::make_unique<GlimletRequestInterceptor>();
    m_profile = std::make_unique<QWebEngineProfile>();
    // The marker is appended, so sites still see the engine's normal user agent before it.
    m_profile->setHttpUserAgent(m_profile->httpUserAgent() + QStringLiteral(" ostrel"));
    // The profile does not take ownership, so m_interceptor must outlive it.
    m_profile->setUrlRequestInterceptor(m_interceptor.get());
    connect(m_profile.get(), &QWebEngineProfile::downloadRequested, this, &GlimletWindow::onDownloadRequested);

    m_view = new QWebEngineView(m_window.get());
    // A page's profile is fixed when the page is made. The page a view makes for itself would use
    // the default profile, so this one is built by hand and then set.
    m_page = new GlimletPage(m_profile.get(), this, m_view);
    m_view->setPage(m_page);
    m_window->setCentralWidget(m_view);

    connect(m_page, &QWebEnginePage::titleChanged, this, &GlimletWindow::onTitleChanged);
    connect(m_page, &QWebEnginePage::urlChanged, this, &GlimletWindow::onUrlChanged);
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // Stays true from the first success on: a render process that ends later is then not taken
        // for a missing engine.
        if (ok) m_pageLoaded = true;
        onUrlChanged();
    });
    // The page's own Back and Forward actions follow its history as it changes.
    for (const QWebEnginePage::WebAction action : {QWebEnginePage::Back, QWebEnginePage::Forward})
        connect(m_page->action(action), &QAction::changed, this, &GlimletWindow::onUrlChanged);
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) { onRenderProcessTerminated(status); });
    connect(m_page, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        // No second web view ever: whatever its host, a pop-up leaves as "openExternal".
        const QUrl url = request.requestedUrl();
        // The request is never given a page to open in, so no pop-up appears.
        if (!url.isEmpty()) send(QStringLiteral("openExternal"), url.toString(QUrl::FullyEncoded));
    });
    connect(m_page, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, QWebEnginePage::Feature feature) { onFeaturePermissionRequested(origin, feature); });
    // Gives Back and Forward their first state, before any page signal has come.
    onUrlChanged();
}

// The mode is remembered even without a window, but buildWindow does not apply it, so this has to
// be called after the window is built.
void GlimletWindow::setDark(bool dark) {
    m_dark = dark;
    if (!m_window) return;
    m_window->setPalette(windowPalette(dark));
    for (HoverPillButton* button : std::as_const(m_pillButtons)) button->setDark(dark);
    retintIcons();
    if (m_titleButton) setDisplayName(m_displayName);
}

void GlimletWindow::load(const QUrl& url, const QString& token) {
    // Each load takes a new number, and a waiting start runs only while its number is the newest.
    // If load 1 still waits for its cookie when load 2 begins, the late start of load 1 finds 2
    // and does nothing.
    const quint64 generation = ++m_loadGeneration;
    QWebEngineCookieStore* store = m_profile ? m_profile->cookieStore() : nullptr;
    const QString domain = m_manager ? m_manager->options().cookieDomain : QString();
    // With no token, store or cookie domain there is no cookie to wait for, so the page loads at
    // once.
    if (token.isEmpty() || !store || domain.isEmpty()) {
        startLoad(url);
        return;
    }
    const QNetworkCookie cookie = glimletAuthCookie(token, domain);
    // Qt 6.4's setCookie has no completion: the store's report of the cookie starts the load, and
    // the grace starts it when no report comes.
    auto started = std::make_shared<bool>(false);
    // Both the cookie's report and the grace timer hold a copy of this lambda. The shared flag
    // lets only the first of them load the page.
    const auto start = [this, url, generation, started] {
        if (*started || generation != m_loadGeneration || m_isTearingDown) return;
        *started = true;
        startLoad(url);
    };
    // The handler has to disconnect itself, but its connection exists only once connect returns,
    // so it holds a shared slot that is filled afterwards.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(store, &QWebEngineCookieStore::cookieAdded, this,
                          [start, connection, name = cookie.name(), value = cookie.value()](const QNetworkCookie& added) {
                              // The store reports other cookies too, so name and value must both
                              // match this token's cookie.
                              if (added.name() != name || added.value() != value) return;
                              QObject::disconnect(*connection);
                              start();
                          });
    // m_manager cannot be null here: without it the domain is empty and the function has already
    // returned.
    std::shared_ptr<Scheduler> scheduler = m_manager->options().scheduler;
    if (!scheduler) scheduler = std::make_shared<QtScheduler>();
    // The callback holds the scheduler, so one made just above lives as long as the callback does.
    scheduler->singleShot(kCookieGrace, this, [start, connection, scheduler] {
        QObject::disconnect(*connection);
        start();
    });
    // Comes last, when the listener is connected, so that the store's report cannot be missed.
    store->setCookie(cookie);
}

void GlimletWindow::startLoad(const QUrl& url) {
    if (!m_page) return;
    // Emitted before the page gets the URL, so listeners hear of the load ahead of the page's own
    // signals.
    Q_EMIT loadStarted(url);
    m_page->load(url);
}

void GlimletWindow::bringToFront() {
    if (!m_window) return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // Keyboard input then goes to the page and not to the toolbar.
    if (m_view) m_view->setFocus();
}

// The flag and the new load number come first, so a load still waiting for its cookie no longer
// starts. Signals are disconnected before the page is stopped and emptied and before the window
// closes; otherwise the empty page could change the title, and the close would reach
// windowDidClose. The objects themselves stay until the destructor.
void GlimletWindow::tearDown() {
    m_isTearingDown = true;
    ++m_loadGeneration;
    if (m_micPrompt) m_micPrompt->close();
    if (m_page) {
        disconnect(m_page, nullptr, this, nullptr);
        m_page->triggerAction(QWebEnginePage::Stop);
        m_page->setHtml(QString());
    }
    if (m_profile) disconnect(m_profile.get(), nullptr, this, nullptr);
    if (m_window) {
        disconnect(m_window.get(), nullptr, this, nullptr);
        m_window->close();
    }
}

// The page calls this directly, not by signal, and false cancels the navigation. The URL is sent
// on before the answer goes back.
bool GlimletWindow::acceptNavigation(const QUrl& url) {
    if (glimletNavigationDecision(url, lockedHost) == GlimletNavigation::allow) return true;
    send(QStringLiteral("openExternal"), url.toString(QUrl::FullyEncoded));
    return false;
}

QStringList GlimletWindow::chooseFiles(bool multiple, const QStringList& acceptedMimeTypes) {
    const GlimletWindowsOptions* options = m_manager ? &m_manager->options() : nullptr;
    // A chooser given in the options replaces the built-in dialogs. Only it receives the accepted
    // types; the dialogs below show files of every type.
    if (options && options->chooseFiles) return options->chooseFiles(m_window.get(), multiple, acceptedMimeTypes);
    // Qt 6.4 gives a page no folder mode: a folder input chooses files.
    if (multiple) return QFileDialog::getOpenFileNames(m_window.get());
    const QString file = QFileDialog::getOpenFileName(m_window.get());
    // A cancelled dialog gives an empty name, which must become an empty list and not a list with
    // one empty entry.
    return file.isEmpty() ? QStringList() : QStringList{file};
}

void GlimletWindow::onTitleChanged(const QString& title) {
    const QString name = title.trimmed();
    // A blank title keeps the name shown so far.
    if (name.isEmpty()) return;
    // A page without a title reports its address as one: that is no name.
    const QString address = m_page ? m_page->url().toString() : QString();
    // The title must contain a slash or a dot to count as an address, so a page titled "notes"
    // whose address ends in "/notes" keeps its name. The second comparison adds a slash because a
    // bare host as title lacks the one that ends the address.
    if (!address.isEmpty() && (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('.'))) && (address.endsWith(name) || address.endsWith(name + QLatin1Char('/')))) return;
    setDisplayName(name);
    updateTitleItemSize();
}

// Reads no address: it copies the enabled state of the page's Back and Forward actions to the
// toolbar buttons, which is why history changes and finished loads call it too.
void GlimletWindow::onUrlChanged() {
    if (!m_page) return;
    if (m_navBackButton) m_navBackButton->setEnabled(m_page->action(QWebEnginePage::Back)->isEnabled());
    if (m_navForwardButton) m_navForwardButton->setEnabled(m_page->action(QWebEnginePage::Forward)->isEnabled());
}

void GlimletWindow::onRenderProcessTerminated(int status) {
    // A page whose render process never got going has no engine to show it with.
    if (m_pageLoaded || status == QWebEnginePage::NormalTerminationStatus) return;
    // Uses the map form of sendAction, as there is a reason to report and no URL.
    if (m_manager)
        m_manager->sendAction(QStringLiteral("engineUnavailable"), QVariantMap{{QStringLiteral("reason"), QStringLiteral("failed")}});
}

// Reloads the page the user is on now, past the cache. It does not go through load, so no cookie
// is set again.
void GlimletWindow::actionReload() {
    if (m_page) m_page->triggerAction(QWebEnginePage::ReloadAndBypassCache);
}

void GlimletWindow::actionNavBack() {
    // The history is asked directly, so the call does nothing when there is no earlier page,
    // whatever the button shows.
    if (m_page && m_page->history()->canGoBack()) m_page->triggerAction(QWebEnginePage::Back);
}

void GlimletWindow::actionNavForward() {
    if (m_page && m_page->history()->canGoForward()) m_page->triggerAction(QWebEnginePage::Forward);
}

void GlimletWindow::actionDiscuss() {
    // The Glimlet that was opened, not the page the user went on to.
    if (!currentUrl.isEmpty()) send(QStringLiteral("discuss"), currentUrl);
}

void GlimletWindow::actionForward() {
    // Unlike Discuss, this sends the page the user is on now, and the opened address only while
    // the page has none.
    QString url = m_page && !m_page->url().isEmpty() ? m_page->url().toString(QUrl::FullyEncoded) : QString();
    if (url.isEmpty()) url = currentUrl;
    if (!url.isEmpty()) send(QStringLiteral("forward"), url);
}

void GlimletWindow::send(const QString& action, const QString& url) {
    // m_manager turns null when the controller is destroyed; the message is then dropped.
    if (m_manager) m_manager->sendAction(action, url);
}

}  // namespace ostrel::host
