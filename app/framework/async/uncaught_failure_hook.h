#pragma once

#include <QString>
#include <exception>
#include <functional>

namespace ostrel {

/// Receives every failure that fireAndForget caught, after it was logged: these are the
/// application's uncaught errors. The application entry sets it once; none by default.
using UncaughtFailureHook = std::function<void(const QString& tag, std::exception_ptr error)>;
void setUncaughtFailureHook(UncaughtFailureHook hook);

}  // namespace ostrel
