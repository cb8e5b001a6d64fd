#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace ostrel {

/// The waits between reconnection attempts: exponential from 1 s to 30 s with up to 50 % jitter,
/// raised to the floors the service imposes through its close codes.
class ReconnectBackoff {
public:
    using Ms = std::chrono::milliseconds;
    static constexpr Ms initialDelay{1'000};
    static constexpr Ms maxDelay{30'000};
    static constexpr Ms minWait{100};
    /// After close code 4001 (this session was replaced by another).
    static constexpr Ms sessionReplacedFloor{5'000};
    /// After close code 4002 without a usable "retry_after_ms", and the cap of any given one.
    static constexpr Ms refusedDefaultFloor{60'000};
    static constexpr Ms refusedMaxFloor{300'000};

    /// `random` gives a uniform number in [0, 1).
    explicit ReconnectBackoff(std::function<double()> random);

    /// The wait before the next attempt; doubles the delay for the one after.
    Ms nextWait();
    /// The connection held long enough: start again from 1 s.
    void reset() { m_delay = initialDelay; }
    void noteSessionReplaced() { m_sessionReplaced = true; }
    void noteRefused(Ms floor) { m_refusalFloor = floor; }

    Ms currentDelay() const { return m_delay; }

    /// The floor a 4002 close asks for: a positive "retry_after_ms" of a JSON object reason,
    /// rounded, else 60 s; never above 300 s.
    static Ms retryAfterFromCloseReason(const std::optional<QString>& reason);

private:
    std::function<double()> m_random;
    Ms m_delay = initialDelay;
    bool m_sessionReplaced = false;
    std::optional<Ms> m_refusalFloor;
};

}  // namespace ostrel
