/*
 * Builds the choices for permission and pipe-limit settings, and merges a service answer with
 * edits still under way. The functions work on copies and leave their arguments unchanged.
 */
#include "app/features/agent/logic/agent_permission_edits.h"

#include "app/features/agent/data/agent_permissions.h"
#include "app/l10n/app_localizations.h"

#include <algorithm>

namespace ostrel {

QList<PermissionStateOption> permissionStateOptions(const AppLocalizations& texts) {
    return {{QStringLiteral("ask"), texts.agentPermissionStateAsk()},
            {QStringLiteral("allow"), texts.agentPermissionStateAllow()},
            {QStringLiteral("deny"), texts.agentPermissionStateDeny()}};
}

QString permissionStateLabel(const AppLocalizations& texts, const QString& state) {
    for (const PermissionStateOption& option : permissionStateOptions(texts))
        if (option.state == state) return option.label;
    // A state outside the three options is shown as its raw text.
    return state;
}

AgentPermissions takePermissionAnswer(const AgentPermissions& answer, const AgentPermissions& shown,
                                      const QSet<QString>& pendingKeys, bool audiencePending) {
    AgentPermissions taken = answer;
    // Keys with an unfinished edit keep the shown state, so an answer does not undo them: shown
    // "allow" beats answered "ask".
    for (const QString& key : pendingKeys) taken = taken.withState(key, shown.stateOf(key));
    if (audiencePending) taken.audience = shown.audience;
    return taken;
}

QList<int> orchestrationPipeMaxOptions(int current) {
    QList<int> options{1, 2, 3, 5, 8};
    // A current value outside the presets stays selectable: 4 gives 1, 2, 3, 4, 5, 8.
    if (!options.contains(current)) options.append(current);
    std::sort(options.begin(), options.end());
    return options;
}

}  // namespace ostrel
