#pragma once

#include "app/framework/state/provider_base.h"
#include "app/framework/state/provider_element.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace ostrel {

class ErrorReporting;
class MethodChannelBus;

/// What a caller may change about the start-up (tests; the host uses the defaults).
struct AppStartOptions {
    /// Told the name of each start-up step as it begins.
    std::function<void(const QString& step)> recordStep;
    /// Installed after the application's own overrides (a scheduler, the service endpoints, ...).
    std::vector<Override> extraOverrides;
    /// Error reporting; by default errors stay on the console.
    std::shared_ptr<ErrorReporting> errorReporting;
    /// What the exit request finally calls; by default QCoreApplication::exit(0).
    std::function<void()> quit;
};

/// The entry of libApp, called once by the host after it created the application, the main window
/// with its engine view and the channel bus. Installs the application's root widget into
/// `engineView`; from then on the host and libApp talk only through `bus`. Returns once the
/// start-up is under way; the root is in place when its asynchronous pre-reads are done.
void runApp(QWidget* engineView, MethodChannelBus* bus);
void runApp(QWidget* engineView, MethodChannelBus* bus, AppStartOptions options);

/// The single sink of every uncaught error: logged, and sent to error reporting when enabled.
/// Never throws.
void reportUncaughtError(const QString& error, const QString& stackTrace = {});

}  // namespace ostrel
