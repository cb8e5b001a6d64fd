#pragma once

// What the local agents board decides without widgets: its card keys, its tile columns, and the
// deletion of a local agent's account together with its binding here.
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AgentRepository;

/// The board's card keys: "m:" + machine agent label, "a:" + local agent id, "p:" + pipe id, in
/// that order, each group in the order given.
QStringList localAgentsBoardLiveKeys(const QStringList& machineLabels, const QStringList& agentIds,
                                     const QStringList& pipeIds);

/// How many tiles at least `minTileWidth` wide fit in `width` with gaps of 12; at least 1.
int localAgentsBoardColumns(double width, double minTileWidth);

/// Whether a failed account deletion says the service no longer knows the account. Only the
/// service's own answer counts: its envelope with the code 404, or with a message saying "not
/// found". An HTTP error without the service's envelope (a proxy's 404 page) is a failure.
bool accountAlreadyGone(std::exception_ptr failure);

/// Deletes the account `agentId` on the service (an account already gone counts as deleted), then
/// runs `stop` and `remove`. Once the account is gone both run even when one fails, so the binding
/// never stays connected with dead credentials; the first failure is rethrown after both ran. A
/// deletion refused by the service throws before anything here changes.
QCoro::Task<void> deleteAccountAndTeardown(std::shared_ptr<AgentRepository> agents, QString agentId,
                                           std::function<QCoro::Task<void>()> stop,
                                           std::function<QCoro::Task<void>()> remove);

}  // namespace ostrel
