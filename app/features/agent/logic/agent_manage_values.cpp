/*
 * Pure string helpers that hold no state.
 */
#include "app/features/agent/logic/agent_manage_values.h"

namespace ostrel {

QString agentShortImId(const QString& agentId) {
    constexpr int wholeUpTo = 14;
    if (agentId.size() <= wholeUpTo) return agentId;
    // Fifteen characters "abcdefghijklmno" become "abcdefgh…lmno".
    return agentId.left(8) + QStringLiteral("…") + agentId.right(4);
}

QString agentDisplayValue(const std::optional<QString>& override, const std::optional<QString>& profileValue,
                          const QString& entryValue) {
    // An override that is set but empty still wins, unlike an empty profile value, which falls
    // through to the entry.
    if (override) return *override;
    if (profileValue && !profileValue->isEmpty()) return *profileValue;
    return entryValue;
}

bool agentNameDirty(const QString& fieldText, const QString& lastSyncedName) {
    const QString trimmed = fieldText.trimmed();
    return !trimmed.isEmpty() && trimmed != lastSyncedName;
}

}  // namespace ostrel
