#pragma once

#include "app/core/services/shell/app_snack_service.h"

#include <chrono>
#include <memory>

namespace ostrel {

class Scheduler;

/// How long a snack of `type` stays when the caller gives no duration.
std::chrono::milliseconds defaultSnackDuration(AppSnackType type);

/// Shows snacks in the snack host nearest to the context: the enclosing modal sheet's, else the
/// window's. Their display times run on `scheduler`.
std::shared_ptr<AppSnackService> makeAppSnackService(std::shared_ptr<Scheduler> scheduler);

}  // namespace ostrel
