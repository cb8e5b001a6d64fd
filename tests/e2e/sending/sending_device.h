#pragma once

// The sending tests drive the same installation as the timeline tests.
#include "tests/e2e/timeline/timeline_device.h"

namespace ostrel::test {

using SendingDevice = TimelineDevice;

}  // namespace ostrel::test
