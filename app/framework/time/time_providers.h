#pragma once

// The container's clock and scheduler. Tests override schedulerProvider with a FakeScheduler;
// clockProvider follows it, so one override moves both timers and "now".
#include "app/framework/state/provider.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/scheduler.h"

#include <memory>

namespace ostrel {

/// The scheduler of every timer, delay and time-out; by default the process-wide QtScheduler.
extern const Provider<std::shared_ptr<Scheduler>> schedulerProvider;

/// "Now": the clock of the scheduler in use.
extern const Provider<std::shared_ptr<const Clock>> clockProvider;

}  // namespace ostrel
