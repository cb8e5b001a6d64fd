#pragma once

#include "app/framework/state/provider.h"

#include <QString>
#include <functional>
#include <vector>

namespace ostrel::host {

class MainWindow;

/// What a caller of the one start path may add; the `ostrel` executable adds nothing.
struct HostStartOptions {
    QString version;
    /// Called once the main window is shown, before the event loop runs (the journey tests' driver
    /// attaches its control port here, so it drives exactly the application users start).
    std::function<void(MainWindow& window)> started;
    /// Installed after the application's own providers; the `ostrel` executable installs none.
    std::vector<Override> extraOverrides;
};

/// The whole start of the application: the application object, one instance per user, the main
/// window, the host channels and libApp; returns the event loop's exit status.
int runHostApplication(int argc, char** argv, const HostStartOptions& options);

}  // namespace ostrel::host
