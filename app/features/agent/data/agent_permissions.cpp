/*
 * Reads an agent's policy from the service's permission map and derives changed copies of it.
 * fromMap fills the states and the audience in one pass, stateOf reads a state back, and withState
 * and withAudience edit a copy, so the policy they are called on stays as it was.
 */
#include "app/features/agent/data/agent_permissions.h"

#include "app/framework/json/json.h"

#include <QSet>

namespace ostrel {

AgentPermissions AgentPermissions::fromMap(const Json& data) {
    AgentPermissions permissions;
    if (!data.is_object()) return permissions;
    for (auto it = data.begin(); it != data.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        if (key == agent_permission::momentVisibility) {
            if (!it->is_array()) continue;
            QStringList audience;
            for (const Json& entry : *it)
                if (entry.is_string()) audience.append(entry.get<QString>());
            // The list replaces the default audience: an empty one ends as "owner" alone after the
            // check below, while a missing one leaves "owner" and "owner_friends".
            permissions.audience = audience;
        } else if (it->is_string()) {
            permissions.states.insert(key, it->get<QString>());
        }
    }
    if (!permissions.audience.contains(agent_permission::audienceOwner))
        permissions.audience.prepend(agent_permission::audienceOwner);
    return permissions;
}

QString AgentPermissions::stateOf(const QString& operation) const {
    return states.value(operation, agent_permission::ask);
}

AgentPermissions AgentPermissions::withState(const QString& operation, const QString& state) const {
    AgentPermissions next = *this;
    next.states.insert(operation, state);
    return next;
}

AgentPermissions AgentPermissions::withAudience(const QString& key, bool enabled) const {
    QSet<QString> chosen(audience.begin(), audience.end());
    chosen.insert(agent_permission::audienceOwner);
    if (enabled) chosen.insert(key);
    else if (key != agent_permission::audienceOwner) chosen.remove(key);
    AgentPermissions next = *this;
    next.audience.clear();
    // The set has no order, so the result is collected along audienceOrder: enabling
    // "owner_friends" on "owner", "agent_friends" puts it between them.
    for (const QString& known : agent_permission::audienceOrder)
        if (chosen.contains(known)) next.audience.append(known);
    return next;
}

}  // namespace ostrel
