#pragma once

// Ids of the transcript entries an agent account writes for what it sent. The clock counts
// milliseconds, so two sends in one tick would share a time: a counter shared by every writer in
// the process keeps them apart, and the transcript store keeps both.
#include <QString>

namespace ostrel {

class Clock;

/// "out-" + microseconds since the epoch + "-" + a number that grows with every id of the process.
QString mintOutboundId(const Clock& clock);

}  // namespace ostrel
