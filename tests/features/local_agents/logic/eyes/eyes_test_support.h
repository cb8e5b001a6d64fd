#pragma once

// Shared fixtures of the page reader tests: made-up host names that resolve to the test's own
// loopback servers, a policy that admits exactly those servers, and a scheduler that reports the
// timers the fetcher arms.
#include "app/features/local_agents/logic/eyes/fetch_host_guard.h"
#include "app/features/local_agents/logic/eyes/http_page_fetcher.h"
#include "app/framework/time/scheduler.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSet>
#include <chrono>
#include <memory>

namespace ostrel::test {

/// What each host name resolves to, lookup after lookup (the last answer repeats).
struct EyesHosts {
    QHash<QString, QList<QList<QHostAddress>>> answers;
    QHash<QString, int> lookups;

    void set(const QString& host, QList<QList<QHostAddress>> sequence) { answers[host] = std::move(sequence); }
};

inline QCoro::Task<QList<QHostAddress>> eyesResolve(std::shared_ptr<EyesHosts> hosts, QString host) {
    const int lookup = hosts->lookups[host]++;
    const QList<QList<QHostAddress>> sequence = hosts->answers.value(host);
    if (sequence.isEmpty()) throw AppException(QStringLiteral("could not resolve the host: ") + host);
    co_return sequence.value(lookup, sequence.last());
}

inline HostResolver eyesResolver(std::shared_ptr<EyesHosts> hosts) {
    return [hosts](QString host) { return eyesResolve(hosts, std::move(host)); };
}

/// Public addresses, plus 127.0.0.1 on the given ports (the test's own servers) and nothing else.
class EyesLoopbackPolicy : public FetchHostPolicy {
public:
    explicit EyesLoopbackPolicy(QSet<int> ports) : m_ports(std::move(ports)) {}
    bool trustsOrigin(const QUrl&) const override { return false; }
    HostBlock judgeAddress(const QHostAddress& address, int port) const override {
        if (address == QHostAddress(QHostAddress::LocalHost) && m_ports.contains(port)) return HostBlock::none;
        return classifyAddress(address);
    }

private:
    QSet<int> m_ports;
};

inline const QHostAddress kEyesLoopback{QStringLiteral("127.0.0.1")};

/// Passes every timer on to a fake scheduler and remembers the delays asked for, so a test can
/// wait until the fetcher has reached a stage before it moves fake time.
class EyesTimerLog final : public Scheduler {
public:
    explicit EyesTimerLog(std::shared_ptr<FakeScheduler> fake) : m_fake(std::move(fake)) {}
    const Clock& clock() const override { return m_fake->clock(); }
    TimerHandle singleShot(Duration delay, QObject* context, Callback callback) override {
        delays << delay;
        return m_fake->singleShot(delay, context, std::move(callback));
    }
    TimerHandle periodic(Duration interval, QObject* context, Callback callback) override {
        return m_fake->periodic(interval, context, std::move(callback));
    }
    using Scheduler::singleShot;

    bool asked(Duration delay) const { return delays.contains(delay); }

    QList<Duration> delays;

private:
    std::shared_ptr<FakeScheduler> m_fake;
};

}  // namespace ostrel::test
