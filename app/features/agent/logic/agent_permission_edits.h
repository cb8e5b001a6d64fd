#pragma once

// What the permission panel offers and how it takes the service's answers while several changes
// are on their way: each answer carries the whole policy, so a late answer to one change must not
// put back an older state of a row whose own change is still in flight.
#include <QList>
#include <QSet>
#include <QString>

namespace ostrel {

class AppLocalizations;
struct AgentPermissions;

struct PermissionStateOption {
    QString state;
    QString label;
    friend bool operator==(const PermissionStateOption&, const PermissionStateOption&) = default;
};

/// "ask", "allow", "deny", in this order, with their labels.
QList<PermissionStateOption> permissionStateOptions(const AppLocalizations& texts);
/// The label of `state`, or the state text itself when it is none of the three.
QString permissionStateLabel(const AppLocalizations& texts, const QString& state);

/// The service's `answer` as the panel shows it: the rows in `pendingKeys`, and the audience while
/// `audiencePending`, keep what `shown` holds for them.
AgentPermissions takePermissionAnswer(const AgentPermissions& answer, const AgentPermissions& shown,
                                      const QSet<QString>& pendingKeys, bool audiencePending);

/// The "Keep limit" choices for a current maximum: 1, 2, 3, 5, 8 and the current one, ascending.
QList<int> orchestrationPipeMaxOptions(int current);

}  // namespace ostrel
