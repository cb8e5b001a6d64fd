#pragma once

// A deeper folder on a lower floor than its parent: records under the network's folder.
#include "app/core/network/ws/fragment/fragment.h"
#include "app/framework/time/clock.h"
