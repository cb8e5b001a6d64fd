/*
 * Mints ids unique within the process: at nowMs 5, two first calls give "out-5000-1" and
 * "out-5000-2".
 */
#include "app/features/local_agents/logic/channel/outbound_id.h"

#include "app/framework/time/clock.h"

#include <atomic>

namespace ostrel {

QString mintOutboundId(const Clock& clock) {
    static std::atomic<quint64> counter{0};
    const qint64 micros = clock.nowMs() * 1000;
    return QStringLiteral("out-%1-%2").arg(micros).arg(++counter);
}

}  // namespace ostrel
