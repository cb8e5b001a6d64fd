/*
 * Mirrors a router's stack into a QStackedWidget by comparing keys. Each stackChanged signal runs
 * sync(), whose pass builds widgets for new keys, swaps the inner page of a shell whose page key
 * changed, and discards entries that left the stack. m_shown owns the Shown records, while the
 * widgets belong to Qt's parent tree and are only watched through QPointer. Page builders may
 * navigate while they run, so sync() repeats the pass instead of nesting it.
 */
#include "app/framework/widgets/router_view.h"

#include "app/framework/routing/router.h"

#include <QLabel>
#include <QSet>
#include <exception>

namespace ostrel {

/// One stack entry on screen: its outer widget, and for a shell the navigator inside the frame
/// with the child page it shows.
struct RouterView::Shown {
    QPointer<QWidget> top;
    // Null for a plain page, whose `top` and `leaf` are the same widget.
    QPointer<QStackedWidget> navigator;
    QString leafKey;
    QPointer<QWidget> leaf;
};

namespace {

void discard(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    widget->setParent(nullptr);
    // The page may be in the middle of the handler that navigated away from it.
    widget->deleteLater();
}

// A shell is keyed by its route and stack position, so moving between its child pages keeps the
// key and therefore the frame. A plain page is keyed by its page key alone, and the error suffix
// keeps a failed entry from reusing the widget of a good one.
QString keyOf(const RouteMatchList& entry, int index) {
    const Route* outer = entry.routes.isEmpty() ? nullptr : entry.routes.front();
    if (outer && outer->isShell()) {
        return QStringLiteral("shell:%1:%2").arg(quintptr(outer)).arg(index);
    }
    return QStringLiteral("page:") + entry.state.pageKey + (entry.isError() ? QStringLiteral(":error") : QString());
}

}  // namespace

RouterView::RouterView(Router& router, QWidget* parent) : QStackedWidget(parent), m_router(&router) {
    setObjectName(QStringLiteral("routerView"));
    router.attachNavigator();
    connect(&router, &Router::stackChanged, this, &RouterView::sync);
    sync();
}

RouterView::~RouterView() {
    // The router may have been destroyed first, which clears m_router.
    if (m_router) m_router->detachNavigator();
    qDeleteAll(m_shown);
}

QWidget* RouterView::currentPage() const {
    if (!m_router) return nullptr;
    // The index must be the one syncOnce() used for the top entry, or a shell's key would not
    // match.
    const QString key = keyOf(m_router->stack().back(), int(m_router->stack().size()) - 1);
    const Shown* shown = m_shown.value(key);
    return shown ? shown->leaf.data() : nullptr;
}

// Returns a widget even when builders fail: first the route's page, then the config's error page,
// then a plain label. The result has no parent yet; the caller puts it into a stack.
QWidget* RouterView::buildPage(const RouteMatchList& entry) {
    const RouterConfig& config = m_router->config();
    // A copy, so an error can be added without touching the stack entry.
    RouteState state = entry.state;
    const Route* leaf = entry.leaf();
    if (leaf && leaf->builder) {
        try {
            RoutePage page = leaf->builder(state);
            if (page.widget) return page.widget;
            state.error = QStringLiteral("the route built no page: %1").arg(state.uri);
        } catch (const std::exception& error) {
            state.error = QString::fromUtf8(error.what());
        }
    } else if (!state.isError()) {
        state.error = QStringLiteral("no page for location: %1").arg(state.uri);
    }
    if (config.errorBuilder) {
        try {
            if (QWidget* page = config.errorBuilder(state).widget) return page;
        } catch (const std::exception&) {
            // Fall through to the plain text below: an error page must never fail the view.
        }
    }
    auto* fallback = new QLabel(state.error);
    fallback->setAlignment(Qt::AlignCenter);
    return fallback;
}

void RouterView::sync() {
    if (!m_router) return;
    // A page built here may navigate at once: finish this pass, then show where it went.
    if (m_syncing) {
        m_resync = true;
        return;
    }
    m_syncing = true;
    do {
        m_resync = false;
        syncOnce();
    } while (m_resync && m_router);
    m_syncing = false;
}

void RouterView::syncOnce() {
    // A copy, since a builder that navigates may change the router's stack during the loop.
    const QList<RouteMatchList> stack = m_router->stack();
    QSet<QString> live;
    QWidget* topmost = nullptr;
    for (int index = 0; index < stack.size(); ++index) {
        const RouteMatchList& entry = stack[index];
        const QString key = keyOf(entry, index);
        live.insert(key);
        const bool shell = !entry.routes.isEmpty() && entry.routes.front()->isShell();
        Shown* shown = m_shown.value(key);
        // Same shell, different child page: only the page inside the navigator is replaced.
        if (shown && shell && shown->leafKey != entry.state.pageKey) {
            QWidget* page = buildPage(entry);
            discard(shown->leaf);
            shown->navigator->addWidget(page);
            shown->navigator->setCurrentWidget(page);
            shown->leaf = page;
            shown->leafKey = entry.state.pageKey;
        }
        if (!shown) {
            shown = new Shown;
            QWidget* page = buildPage(entry);
            shown->leaf = page;
            shown->leafKey = entry.state.pageKey;
            if (shell) {
                auto* navigator = new QStackedWidget;
                navigator->addWidget(page);
                shown->navigator = navigator;
                QWidget* frame = nullptr;
                try {
                    frame = entry.routes.front()->shellBuilder(entry.state, navigator);
                } catch (const std::exception&) {
                    frame = nullptr;
                }
                // When the shell builder throws or returns null, the navigator is shown bare, so
                // the page still appears.
                shown->top = frame ? frame : navigator;
            } else {
                shown->top = page;
            }
            addWidget(shown->top);
            m_shown.insert(key, shown);
        }
        topmost = shown->top;
    }
    // Drops what the stack no longer names. A widget already destroyed elsewhere reads as null
    // here, and only its record is left to delete.
    for (auto it = m_shown.begin(); it != m_shown.end();) {
        if (live.contains(it.key())) {
            ++it;
            continue;
        }
        if (it.value()->top) removeWidget(it.value()->top);
        discard(it.value()->top);
        delete it.value();
        it = m_shown.erase(it);
    }
    // Lower entries are built too, but only the last one's widget is shown.
    if (topmost) setCurrentWidget(topmost);
}

}  // namespace ostrel
