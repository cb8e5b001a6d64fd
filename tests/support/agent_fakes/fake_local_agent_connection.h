#pragma once

// A stand-in for one local agent's chat connection, and the factory side that makes them, for
// tests of what drives connections (the runtime, the machine channel).
#include "app/framework/async/shared_completion.h"
#include "app/features/local_agents/logic/channel/local_agent_connection.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace ostrel::test {

/// A connection that is `connected` once its connect has run (or from the start), records what the
/// runtime asks of it, and can hold its connect and its scheduled turns at gates.
class RecordingConnection final : public LocalAgentConnection {
public:
    explicit RecordingConnection(LocalAgentBinding binding) : m_binding(std::move(binding)) {}

    const LocalAgentBinding& binding() const override { return m_binding; }
    std::optional<WsConnStatus> realtimeStatus() const override { return status; }
    std::optional<QDateTime> lastTurnAt() const override { return std::nullopt; }
    QCoro::Task<void> connect() override {
        if (connectGate) {
            const SharedCompletion<void> gate = *connectGate;
            auto waiting = gate.wait();
            co_await waiting;
        }
        if (!disposed && !status) status = WsConnStatus::connected;
    }
    QCoro::Task<void> dispose() override {
        disposed = true;
        status.reset();
        if (disposeGate) {
            const SharedCompletion<void> gate = *disposeGate;
            auto waiting = gate.wait();
            co_await waiting;
        }
        disposeDone = true;
    }
    QCoro::Task<void> prepareWorkspace() override {
        ++workspacePreparations;
        co_return;
    }
    void adoptOwnerKnobs(const LocalAgentBinding& binding) override { adopted.append(binding); }
    QCoro::Task<void> runScheduled(std::optional<QString> text, QStringList missedWhileOffline) override {
        turns.append(text.value_or(QStringLiteral("<heartbeat>")) +
                     (missedWhileOffline.isEmpty() ? QString() : QStringLiteral(" | ") + missedWhileOffline.join(u';')));
        if (turnGate) {
            const SharedCompletion<void> gate = *turnGate;
            auto waiting = gate.wait();
            co_await waiting;
        }
    }
    QCoro::Task<bool> runOwnerTurn(QString, QString, QString, QString) override { co_return true; }
    QCoro::Task<std::optional<QString>> trySetModel(std::optional<QString> model) override {
        co_return model == QStringLiteral("bad") ? std::optional<QString>(QStringLiteral("model refused")) : std::nullopt;
    }

    std::optional<WsConnStatus> status;
    std::optional<SharedCompletion<void>> connectGate;
    std::optional<SharedCompletion<void>> turnGate;
    /// While set, dispose ends only when it resolves (a running turn that takes time to end).
    std::optional<SharedCompletion<void>> disposeGate;
    bool disposed = false;
    bool disposeDone = false;
    int workspacePreparations = 0;
    QList<LocalAgentBinding> adopted;
    QStringList turns;

private:
    LocalAgentBinding m_binding;
};

/// The factory's side: every connection made, in order; gates and statuses set per agent beforehand.
struct ConnectionBench {
    LocalAgentConnectionFactory factory() {
        return [this](LocalAgentConnectionSetup setup) -> std::shared_ptr<LocalAgentConnection> {
            auto connection = std::make_shared<RecordingConnection>(setup.binding);
            connection->connectGate = connectGates.value(setup.binding.agentId);
            connection->status = initialStatus.value(setup.binding.agentId);
            connection->turnGate = turnGates.value(setup.binding.agentId);
            made.append(connection);
            return connection;
        };
    }
    std::shared_ptr<RecordingConnection> of(const QString& agentId) const {
        for (const auto& connection : made) {
            if (connection->binding().agentId == agentId) return connection;
        }
        return nullptr;
    }
    QStringList madeIds() const {
        QStringList ids;
        for (const auto& connection : made) ids.append(connection->binding().agentId);
        return ids;
    }

    QHash<QString, std::optional<SharedCompletion<void>>> connectGates;
    QHash<QString, std::optional<SharedCompletion<void>>> turnGates;
    QHash<QString, std::optional<WsConnStatus>> initialStatus;
    QList<std::shared_ptr<RecordingConnection>> made;
};

}  // namespace ostrel::test
