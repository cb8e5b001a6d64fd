/*
 * Helpers for the local agents board that need no widgets, plus the ordered deletion of an agent's
 * account. The key and column functions are pure calculations. deleteAccountAndTeardown asks the
 * service first, lets accountAlreadyGone decide whether a failure still counts as deleted, and
 * only then runs the two local steps.
 */
#include "app/features/local_agents/logic/local_agents_board.h"

#include "app/core/network/api_envelope.h"
#include "app/core/network/api_exception.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/framework/json/json.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

constexpr double kBoardTileGap = 12;

bool boardSaysNotFound(const QString& message) { return message.toLower().contains(QLatin1String("not found")); }

}  // namespace

QStringList localAgentsBoardLiveKeys(const QStringList& machineLabels, const QStringList& agentIds,
                                     const QStringList& pipeIds) {
    QStringList keys;
    keys.reserve(machineLabels.size() + agentIds.size() + pipeIds.size());
    for (const QString& label : machineLabels) keys.append(QStringLiteral("m:") + label);
    for (const QString& id : agentIds) keys.append(QStringLiteral("a:") + id);
    for (const QString& id : pipeIds) keys.append(QStringLiteral("p:") + id);
    return keys;
}

int localAgentsBoardColumns(double width, double minTileWidth) {
    // N tiles have only N - 1 gaps between them, so one gap is added to the width to make every
    // tile cost the same. With width 400 and tiles of 120 this gives 412 / 132 = 3.12, so 3
    // columns, which take 384.
    return std::max(1, int(std::floor((width + kBoardTileGap) / (minTileWidth + kBoardTileGap))));
}

bool accountAlreadyGone(std::exception_ptr failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& error) {
        return error.code() == 404 || boardSaysNotFound(error.message());
    } catch (const TransportException& error) {
        // The service answers some refusals with an HTTP error status and its envelope in the
        // body; anything else in the body (a proxy's page) is not the service speaking.
        const std::optional<Json> body = parseJsonObject(error.responseBody());
        // Without a "code" field the body is not the service's envelope, so the HTTP status alone
        // never proves that the account is gone.
        if (!body || !body->contains("code")) return false;
        const std::optional<QString> message = jsonOptString(*body, "msg");
        return envelopeCode(*body) == 404 || (message && boardSaysNotFound(*message));
    } catch (...) {
        return false;
    }
}

QCoro::Task<void> deleteAccountAndTeardown(std::shared_ptr<AgentRepository> agents, QString agentId,
                                           std::function<QCoro::Task<void>()> stop,
                                           std::function<QCoro::Task<void>()> remove) {
    std::exception_ptr refused;
    try {
        auto deleting = agents->deleteAgent(agentId);
        co_await std::move(deleting);
    } catch (...) {
        refused = std::current_exception();
    }
    // This must stay ahead of stop and remove: a real refusal leaves the running agent and its
    // binding untouched.
    if (refused && !accountAlreadyGone(refused)) std::rethrow_exception(refused);

    std::exception_ptr first;
    try {
        auto stopping = stop();
        co_await std::move(stopping);
    } catch (...) {
        first = std::current_exception();
    }
    try {
        auto removing = remove();
        co_await std::move(removing);
    } catch (...) {
        // A failure of stop takes precedence; one from remove is kept only when stop succeeded.
        if (!first) first = std::current_exception();
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace ostrel
