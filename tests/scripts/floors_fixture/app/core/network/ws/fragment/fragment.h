#pragma once

#include "app/framework/time/clock.h"
