#pragma once

#include "app/core/models/user.h"
#include "app/features/a/logic/a_logic.h"  // planted breach
#include "app/features/c/logic/c_logic.h"  // planted breach
