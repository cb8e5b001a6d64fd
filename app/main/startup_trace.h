#pragma once

// Opt-in start-up timing, for measuring and for the start-up benchmark: with OSTREL_STARTUP_TRACE=1
// in the environment each mark is printed with the time since the process started, and one line
// tells when the first page after the splash was painted. Without it nothing is installed and a
// mark costs one look at the environment.
#include <QString>

namespace ostrel {

class Router;
class RouterView;

bool startupTraceEnabled();

/// "[startup] <ms since the process started> ms <what>", when enabled.
void traceStartup(const QString& what);

/// When enabled, prints once, after the first paint of the first page other than "/splash" that
/// `view` shows for `router`:
///   [startup] first page "<path>" painted: <ms> ms after the process started (monotonic <µs> us)
/// The monotonic stamp is the steady clock, which another process (a benchmark) reads too.
void traceFirstPage(RouterView& view, Router& router);

}  // namespace ostrel
