#pragma once

#include <QString>

namespace ostrel {

/// The application's URL router.
class AppRouter {
public:
    virtual ~AppRouter() = default;
    /// Replaces the current location with `path`.
    virtual void go(const QString& path) = 0;
};

}  // namespace ostrel
