#pragma once

#include "app/core/models/user.h"
#include "app/features/b/logic/b_logic.h"
