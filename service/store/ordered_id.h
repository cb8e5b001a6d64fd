#pragma once

#include <QString>

namespace ostrel {
class Clock;
}

namespace ostrel::service {

/// A ULID that sorts after the one this process made before in the same millisecond: it is then
/// the previous one with its random part raised by one. The service's lists order by time, then
/// id, so rows made in the same millisecond come back in the order they were made instead of by
/// the luck of their random parts.
QString orderedUlid(const Clock& clock);

}  // namespace ostrel::service
