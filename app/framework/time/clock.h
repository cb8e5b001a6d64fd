#pragma once

// Every "now" goes through a Clock (clockProvider, or the Scheduler's clock). The wall clock is
// read directly only for names that need to be fresh rather than true: temporary and aside file
// and folder names (forward and share workspaces, archive staging, clipboard copies, the corrupt
// or undecodable file set aside, the updater's write probe where it runs without a scheduler). Elapsed time for logs and benchmarks is QElapsedTimer or
// steady_clock, which no test needs to move.

#include <QDateTime>
#include <QtGlobal>

namespace ostrel {

/// Source of "now". Everything that reads the time (identifiers, recall windows, typing expiry,
/// cooldowns, token lifetimes) goes through a Clock so tests can move time by hand.
class Clock {
public:
    virtual ~Clock() = default;
    /// Milliseconds since the Unix epoch.
    virtual qint64 nowMs() const = 0;
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::UTC); }
};

class SystemClock final : public Clock {
public:
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
};

/// A clock that only moves when told to.
class FakeClock final : public Clock {
public:
    /// 2026-01-01T00:00:00Z unless told otherwise: far from the epoch, so "time - x" stays positive.
    explicit FakeClock(qint64 startMs = 1767225600000) : m_nowMs(startMs) {}
    qint64 nowMs() const override { return m_nowMs; }
    void setNowMs(qint64 ms) { m_nowMs = ms; }
    void advanceMs(qint64 ms) { m_nowMs += ms; }

private:
    qint64 m_nowMs;
};

}  // namespace ostrel
