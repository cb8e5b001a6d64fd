#pragma once

#include "app/framework/time/clock.h"
#include "app/core/models/user.h"  // planted breach
