#pragma once

// Everything needed to declare and use providers.
#include "app/framework/state/async_value.h"
#include "app/framework/state/future_provider.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/state/state_provider.h"
