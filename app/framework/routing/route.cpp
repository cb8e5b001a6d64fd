/*
 * Builds the entries of the route table, where each helper fills only the fields its kind of route
 * needs; a set shell builder is what later marks an entry as a shell route.
 */
#include "app/framework/routing/route.h"

namespace ostrel {

Route pathRoute(QString path, RoutePageBuilder builder, RouteRedirect redirect, RouteAcceptance accepts) {
    Route route;
    route.path = std::move(path);
    route.builder = std::move(builder);
    route.redirect = std::move(redirect);
    route.accepts = std::move(accepts);
    return route;
}

Route redirectRoute(QString path, RouteRedirect redirect) {
    return pathRoute(std::move(path), {}, std::move(redirect));
}

Route shellRoute(ShellPageBuilder builder, QList<Route> routes) {
    Route route;
    route.shellBuilder = std::move(builder);
    route.routes = std::move(routes);
    return route;
}

}  // namespace ostrel
