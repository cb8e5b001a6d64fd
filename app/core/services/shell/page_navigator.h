#pragma once

// The navigation stack operations of the app shell that page flows use, and the page a flow runs
// for. The shell implements PageNavigator over its root navigator and the navigators inside
// modal sheets (makeOverlayPageNavigator), and app/main installs it in pageNavigatorProvider, so
// feature logic can open pages without depending on the shell.
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <qcoro/qcorotask.h>

class QWidget;

namespace ostrel {

/// The page a flow was started from: the widget that snacks, sheets and pushes attach to, and a
/// guard that goes null when the page is gone (presentation code passes the same widget twice).
struct PageContext {
    QWidget* widget = nullptr;
    QPointer<QObject> lifetime;

    bool mounted() const { return !lifetime.isNull(); }
};

class PageNavigator {
public:
    virtual ~PageNavigator() = default;
    /// Pushes `page` on the window's root navigator as a plain page route; completes with the
    /// value it is popped with.
    virtual QCoro::Task<QVariant> pushOnRoot(QWidget* context, QWidget* page) = 0;
    /// Pushes `page` with the platform page route on the navigator nearest to `context` (inside a
    /// modal sheet: the sheet's own).
    virtual QCoro::Task<QVariant> pushOnNearest(QWidget* context, QWidget* page) = 0;
    virtual bool nearestCanPop(QWidget* context) const = 0;
    virtual void popNearest(QWidget* context, const QVariant& result) = 0;
    virtual void popRoot(QWidget* context, const QVariant& result) = 0;
    /// Whether the root navigator holds a route above its first page. A navigator that cannot tell
    /// answers false, so flows that close pages before leaving close none.
    virtual bool rootCanPop(QWidget* context) const {
        Q_UNUSED(context);
        return false;
    }
    /// Pops the root navigator back to its first page.
    virtual void popRootToFirst(QWidget* context) {
        while (rootCanPop(context)) popRoot(context, QVariant());
    }
};

}  // namespace ostrel
