#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

namespace ostrel {

class Router;

/// The application's URL router. The desktop router implements it and app/main installs it in
/// appRouterProvider.
class AppRouter {
public:
    virtual ~AppRouter() = default;
    /// Replaces the current location with `path`.
    virtual void go(const QString& path) = 0;
    /// The same, handing the page `extra` (the sign-in code page takes its credential this way).
    virtual void goWithExtra(const QString& location, const QVariant& extra) = 0;
    /// Shows `location` on top of the current one.
    virtual void push(const QString& location, const QVariant& extra = {}) = 0;
    virtual bool canPop() const = 0;
    virtual void pop() = 0;
    /// The current location with its query ("/chat/cnv_1?name=A") and its path alone.
    virtual QString currentLocation() const = 0;
    virtual QString currentPath() const = 0;
    /// The path of every shown location, bottom first.
    virtual QStringList stackedPaths() const = 0;
    /// Whether the root view shows the router yet (the app's navigator exists).
    virtual bool hasNavigator() const = 0;
    /// The router the root view shows; null for a stand-in without one.
    virtual Router* urlRouter() = 0;
};

}  // namespace ostrel
