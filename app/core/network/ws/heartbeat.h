#pragma once

#include "app/core/network/ws/envelope.h"
#include "app/framework/time/scheduler.h"

#include <chrono>
#include <functional>
#include <optional>

namespace ostrel {

class Logger;

/// Pings the service every 25 s and declares the connection dead when a ping goes 10 s without a
/// pong. A tick that comes far too late means the machine slept; that is logged, not fatal.
class Heartbeat {
public:
    static constexpr std::chrono::seconds interval{25};
    static constexpr std::chrono::seconds pongTimeout{10};
    /// A gap above one and a half intervals between ticks.
    static constexpr qint64 suspensionGapMs = 37'500;

    using SendFn = std::function<bool(const Envelope&)>;

    Heartbeat(Scheduler& scheduler, SendFn send, std::function<void()> onDead, const Logger& logger);
    ~Heartbeat();
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    /// Ticks at once, then every interval.
    void start();
    void stop();
    void onPong();

private:
    void tick();

    Scheduler& m_scheduler;
    SendFn m_send;
    std::function<void()> m_onDead;
    const Logger& m_logger;
    ScopedTimer m_periodic;
    ScopedTimer m_pongTimer;
    bool m_pongSeen = true;
    std::optional<qint64> m_lastTickMs;
};

}  // namespace ostrel
