#pragma once

// The URL router: matches locations against a route table, runs the redirects (the router's own
// on every navigation and refresh, then the matched routes' own), and keeps the stack of shown
// locations. Widget-free; RouterView (framework/widgets/router_view.h) shows the stack.
#include "app/framework/routing/route.h"

#include <QObject>
#include <QStringList>

namespace ostrel {

/// One shown location: the routes it matched, outermost first (a shell route, then its child),
/// and its state. An error entry matched nothing.
struct RouteMatchList {
    QList<const Route*> routes;
    RouteState state;

    bool isError() const { return state.isError(); }
    /// The innermost route, or null for an error entry.
    const Route* leaf() const { return routes.isEmpty() ? nullptr : routes.back(); }
};

struct RouterConfig {
    QList<Route> routes;
    /// Evaluated first for every navigation and every refresh.
    RouteRedirect redirect;
    /// The page for a location that matches no route (its state carries the error).
    RoutePageBuilder errorBuilder;
    QString initialLocation = QStringLiteral("/");
    QVariant initialExtra;
    /// Redirects followed for one navigation before it is given up as an error.
    int redirectLimit = 5;
};

class Router : public QObject {
    Q_OBJECT

public:
    /// Resolves the initial location at once (its redirects included).
    explicit Router(RouterConfig config, QObject* parent = nullptr);
    ~Router() override;

    /// Replaces the whole stack with `location`.
    void go(const QString& location, const QVariant& extra = {});
    /// Shows `location` on top of the current stack. A push that a redirect turns elsewhere
    /// replaces the stack like go().
    void push(const QString& location, const QVariant& extra = {});
    bool canPop() const;
    /// Removes the top entry; does nothing when it is the only one.
    void pop();
    /// Runs the redirects again for the current location and follows a changed answer.
    void refresh();
    /// Refreshes whenever `sender` emits `signal`.
    template <typename Sender, typename Signal>
    void refreshOn(const Sender* sender, Signal signal) {
        connect(sender, signal, this, &Router::refresh);
    }

    /// Matches `location` and follows its redirects without navigating.
    RouteMatchList resolve(const QString& location, const QVariant& extra = {}) const;

    /// The top entry's location ("/chat/cnv_1?name=A"), path and state.
    QString currentLocation() const;
    QString currentPath() const;
    const RouteState& currentState() const;
    /// Bottom first; never empty.
    const QList<RouteMatchList>& stack() const { return m_stack; }
    /// The path of every entry, bottom first.
    QStringList stackedPaths() const;

    const RouterConfig& config() const { return m_config; }

    /// Whether a view shows this router (set by the view).
    bool hasNavigator() const { return m_navigators > 0; }
    void attachNavigator();
    void detachNavigator();

Q_SIGNALS:
    /// After every change of the stack.
    void stackChanged();
    /// After a change of the top entry's location.
    void locationChanged(const QString& location);

private:
    void replaceStack(QList<RouteMatchList> stack);
    QString nextPageKey(const QString& path);

    RouterConfig m_config;
    QList<RouteMatchList> m_stack;
    int m_navigators = 0;
    quint64 m_pushCount = 0;
};

}  // namespace ostrel
