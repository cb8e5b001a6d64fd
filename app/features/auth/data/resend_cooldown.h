#pragma once

#include <QtGlobal>
#include <memory>
#include <optional>

namespace ostrel {

class Clock;

/// When a new code may be requested again; owned by a code-entry page.
class ResendCooldown {
public:
    explicit ResendCooldown(std::shared_ptr<const Clock> clock);

    /// The cooldown runs `seconds` from now.
    void start(int seconds);
    /// Whole seconds left, rounded up (1,001 ms left is 2); 0 before the first start and once over.
    int remaining() const;
    /// The length of the last started cooldown.
    int seconds() const { return m_seconds; }

private:
    std::shared_ptr<const Clock> m_clock;
    std::optional<qint64> m_deadlineMs;
    int m_seconds = 0;
};

}  // namespace ostrel
