#pragma once

// The declarative parts of the URL router: a route table entry, the state a page builder and a
// redirect see, and the page a builder answers with. Widget-free: pages travel as QWidget
// pointers that only the presentation layer creates and shows.
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

class QWidget;

namespace ostrel {

/// The location being matched or shown, and what matching found in it.
struct RouteState {
    /// The location as navigated to: path and query ("/chat/cnv_1?name=A").
    QString uri;
    /// The path alone, without query or trailing slash ("/chat/cnv_1").
    QString path;
    /// The pattern of the route that matched ("/chat/:sessionId"); empty when none did.
    QString fullPath;
    /// ":name" segments of the pattern with the decoded text they matched.
    QHash<QString, QString> pathParameters;
    /// Decoded query parameters; a repeated name keeps its first value.
    QHash<QString, QString> queryParameters;
    /// The object passed along with the navigation, if any.
    QVariant extra;
    /// Identifies the page: equal keys across navigations keep the same page.
    QString pageKey;
    /// Why nothing is shown for the location (no route matched, a redirect loop, ...); empty when
    /// a route matched.
    QString error;

    bool isError() const { return !error.isEmpty(); }
    QString pathParameter(const QString& name) const { return pathParameters.value(name); }
    QString queryParameter(const QString& name, const QString& fallback = {}) const {
        return queryParameters.value(name, fallback);
    }
};

enum class PageTransition {
    /// Shown at once (primary tabs).
    none,
    /// The platform's default page transition.
    platform,
};

/// What a page builder answers: the widget (owned by the router's view from then on) and how
/// it is presented.
struct RoutePage {
    QWidget* widget = nullptr;
    QString key;
    PageTransition transition = PageTransition::platform;
    /// Kept (not rebuilt) while another page covers it.
    bool maintainState = true;
    bool opaque = true;
    bool fullscreenDialog = false;
};

/// Answers the location to go to instead, or nothing to stay.
using RouteRedirect = std::function<std::optional<QString>(const RouteState&)>;
using RoutePageBuilder = std::function<RoutePage(const RouteState&)>;
/// Builds the frame of a shell route once; `navigator` is the widget in which the shell's child
/// pages are shown, and the frame places it where the pages belong.
using ShellPageBuilder = std::function<QWidget*(const RouteState&, QWidget* navigator)>;
/// False refuses a match (for example a malformed id in a parameter): matching goes on with the
/// next route, and a location no route accepts shows the error page.
using RouteAcceptance = std::function<bool(const RouteState&)>;

/// One entry of the route table: a path route (page and/or redirect) or a shell route that
/// frames the pages of its child routes.
struct Route {
    /// "/", "/chat", "/chat/:sessionId"; empty for a shell route. Absolute, also inside a shell.
    QString path;
    /// Null for a route that only redirects.
    RoutePageBuilder builder;
    RouteRedirect redirect;
    RouteAcceptance accepts;
    /// Set for a shell route.
    ShellPageBuilder shellBuilder;
    /// A shell route's child routes.
    QList<Route> routes;

    bool isShell() const { return static_cast<bool>(shellBuilder); }
};

Route pathRoute(QString path, RoutePageBuilder builder, RouteRedirect redirect = {}, RouteAcceptance accepts = {});
Route redirectRoute(QString path, RouteRedirect redirect);
Route shellRoute(ShellPageBuilder builder, QList<Route> routes);

}  // namespace ostrel
