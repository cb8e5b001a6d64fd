/*
 * Lays out the signed-in window as a rail beside three stacked bodies and moves the router's
 * single navigator widget into the body that fits the location. The constructor sets the first
 * location itself; after that the router's stackChanged signal drives setLocation, which updates
 * the rail, the navigator's place and the visible body together. Separately, one event filter,
 * installed on the application and on the current top-level window, publishes the window's width
 * to the container and turns double clicks near the top edge into a zoom.
 */
#include "app/core/shell/main_shell_desktop.h"

#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/router/route_pages.h"
#include "app/core/services/platform/platform_services.h"
#include "app/core/shell/desktop_panes.h"
#include "app/core/shell/desktop_selection.h"
#include "app/core/shell/side_rail.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/context_menu_view.h"
#include "app/features/chat/presentation/chat_list_parts.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/features/contacts/presentation/contact_detail_pane.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/routing/router.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>

namespace ostrel {

namespace {

/// The hairline between the rail and the tab: 1 wide, a 0.5 line at its centre.
class ShellRailDivider final : public QWidget {
public:
    explicit ShellRailDivider(QWidget* parent) : QWidget(parent) {
        setFixedWidth(1);
        // The colour is read at each paint, so a theme change needs just a repaint. The empty
        // qOverload picks the update without arguments.
        connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ThemeContext::instance().palette().shadowFaint, 0.5));
        painter.drawLine(QPointF(0.5, 0), QPointF(0.5, height()));
    }
};

}  // namespace

MainShellDesktop::MainShellDesktop(ProviderContainer& container, const QString& location, QWidget* navigator,
                                   QWidget* parent)
    : QWidget(parent), m_container(container), m_navigator(navigator) {
    setObjectName(QStringLiteral("mainShellDesktop"));
    // The connection, the chat list and the friends stay alive while the shell is shown, without
    // the shell redrawing on their changes.
    m_keepAlive.push_back(container.listen(wsProvider, [](WsNotifier&) {}));
    m_keepAlive.push_back(container.listen(chatListProvider, [](ChatListNotifier&) {}));
    m_keepAlive.push_back(container.listen(friendsProvider, [](FriendListNotifier&) {}));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_rail = new SideRail(container, this);
    row->addWidget(m_rail);
    row->addWidget(new ShellRailDivider(this));

    auto* bodies = new QWidget(this);
    bodies->setObjectName(QStringLiteral("shellBodies"));
    m_bodies = new QStackedLayout(bodies);
    const AppLocalizations& texts = activeAppLocalizations();
    auto* sweepGap = new QWidget;
    sweepGap->setFixedWidth(4);
    m_chatSplit = new ListDetailSplit(container, texts.chatTabTitle(),
                                      {new SweepUnreadButton(container, true), sweepGap, new PlusActionsMenu(container)},
                                      new ChatDetailPane(container), bodies);
    m_chatSplit->setObjectName(QStringLiteral("chatSplit"));
    m_contactsSplit = new ListDetailSplit(container, texts.contactsTabTitle(), {new PlusActionsMenu(container)},
                                          new ContactDetailPane(container), bodies);
    m_contactsSplit->setObjectName(QStringLiteral("contactsSplit"));
    m_pageBody = new QWidget(bodies);
    m_pageBody->setObjectName(QStringLiteral("pageBody"));
    auto* pageLayout = new QVBoxLayout(m_pageBody);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    m_bodies->addWidget(m_chatSplit);
    m_bodies->addWidget(m_contactsSplit);
    m_bodies->addWidget(m_pageBody);
    row->addWidget(bodies, 1);

    // Double clicks go to the child under the pointer, so the shell watches the whole application
    // to see them.
    qApp->installEventFilter(this);
    // Needs the rail and all three bodies in place, and sets the starting location because
    // followRouter reports only later changes.
    setLocation(location);
    followRouter();
}

MainShellDesktop::~MainShellDesktop() = default;

void MainShellDesktop::followRouter() {
    if (m_container.isDisposed()) return;
    const std::shared_ptr<AppRouter> router = *m_container.read(appRouterProvider);
    Router* urlRouter = router ? router->urlRouter() : nullptr;
    if (!urlRouter) return;
    connect(urlRouter, &Router::stackChanged, this, [this, urlRouter] {
        // The shell's own entry, also while a page pushed over it is on top.
        const QList<RouteMatchList>& stack = urlRouter->stack();
        // Searches from the top of the stack down: with a pushed page over the shell at "/chat",
        // the page is passed over and "/chat" is set. A stack without a shell entry leaves the
        // location as it was.
        for (auto entry = stack.crbegin(); entry != stack.crend(); ++entry) {
            if (!entry->routes.isEmpty() && entry->routes.front()->isShell()) {
                setLocation(entry->state.path);
                return;
            }
        }
    });
}

void MainShellDesktop::setLocation(const QString& path) {
    m_rail->setLocation(path);
    Body body = Body::page;
    // Prefixes decide, so "/chat/42" also shows the chat body, while "/downloads" and "/moments"
    // fall to the plain page.
    if (path.startsWith(QLatin1String("/chat"))) body = Body::chat;
    else if (path.startsWith(QLatin1String("/contacts"))) body = Body::contacts;
    const bool moved = m_navigator && body != m_body;
    m_body = body;
    // m_body starts as page, so a first location such as "/downloads" is no move; the missing
    // parent is what gets the navigator placed then. Once it is placed, a new location within the
    // same body leaves it where it is.
    if (m_navigator && (moved || !m_navigator->parentWidget())) {
        switch (body) {
        case Body::chat: m_chatSplit->setListPage(m_navigator); break;
        case Body::contacts: m_contactsSplit->setListPage(m_navigator); break;
        case Body::page: m_pageBody->layout()->addWidget(m_navigator); break;
        }
        // Qt hides a widget when its parent changes, so it has to be shown again.
        m_navigator->show();
    }
    switch (body) {
    case Body::chat: m_bodies->setCurrentWidget(m_chatSplit); break;
    case Body::contacts: m_bodies->setCurrentWidget(m_contactsSplit); break;
    case Body::page: m_bodies->setCurrentWidget(m_pageBody); break;
    }
}

void MainShellDesktop::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        const AppLocalizations& texts = activeAppLocalizations();
        m_chatSplit->setTitle(texts.chatTabTitle());
        m_contactsSplit->setTitle(texts.contactsTabTitle());
    }
    QWidget::changeEvent(event);
}

void MainShellDesktop::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchWindow();
    publishWindowWidth();
}

void MainShellDesktop::watchWindow() {
    // Before the shell is put into a window, window() answers the shell itself, so this is asked
    // at each show. When the answer has changed, the filter moves along and the old window's
    // resizes no longer count.
    QWidget* current = window();
    if (current == m_window) return;
    if (m_window) m_window->removeEventFilter(this);
    m_window = current;
    m_window->installEventFilter(this);
}

void MainShellDesktop::publishWindowWidth() {
    if (m_container.isDisposed() || !m_window) return;
    const double width = m_window->width();
    // Window events pass this filter twice, through the application and through the window itself;
    // the comparison makes the second call for a resize do nothing.
    if (*m_container.read(shellWindowWidthProvider) != width) m_container.set(shellWindowWidthProvider, width);
}

bool MainShellDesktop::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Resize) publishWindowWidth();
    // The result is left unused, so the double click still goes on to its widget.
    if (event->type() == QEvent::MouseButtonDblClick) zoomOnDoubleClick(watched, event);
    return QWidget::eventFilter(watched, event);
}

bool MainShellDesktop::zoomOnDoubleClick(QObject* watched, QEvent* event) {
    auto* target = qobject_cast<QWidget*>(watched);
    // isAncestorOf is false for the shell itself, hence the extra test, and also for widgets in
    // another window, such as a dialog with the shell as its parent.
    if (!target || (target != this && !isAncestorOf(target))) return false;
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    // An unaccepted click travels up through the parents as copies of itself: one zoom per click.
    if (mouse->timestamp() == m_lastZoomTimestamp && mouse->globalPosition() == m_lastZoomAt) return false;
    // The event's own position is relative to the widget that receives it, so the global one is
    // mapped into the shell. With a strip height of 28, a click at y 27 zooms and one at y 28 does
    // not.
    const QPointF at = mapFromGlobal(mouse->globalPosition());
    if (at.y() < 0 || at.y() >= kZoomStripHeight || at.x() < 0 || at.x() >= width()) return false;
    m_lastZoomTimestamp = mouse->timestamp();
    m_lastZoomAt = mouse->globalPosition();
    if (m_container.isDisposed()) return false;
    if (const std::shared_ptr<WindowService> service = *m_container.read(windowServiceProvider))
        fireAndForget(service->zoom(), QStringLiteral("shell.zoom"));
    return true;
}

QWidget* createMainShellDesktop(ProviderContainer& container, const RouteState& state, QWidget* navigator) {
    return new MainShellDesktop(container, state.path, navigator);
}

}  // namespace ostrel
