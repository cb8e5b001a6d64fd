#pragma once

#include "app/features/a/logic/a_logic.h"
#include "app/features/b/logic/b_logic.h"
#include "app/framework/state/store.h"
