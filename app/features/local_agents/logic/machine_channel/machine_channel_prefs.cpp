/*
 * Keeps two yes-or-no marks per label as preference keys. Both classes build their keys and read
 * their marks through the same two helpers, setting a mark by writing true and clearing it by
 * removing the key.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_prefs.h"

#include "app/framework/prefs/preferences.h"

namespace ostrel {

namespace {
QString machineLabelFlagKey(const QString& prefix, const QString& label) {
    return label.isEmpty() ? prefix : prefix + QLatin1Char('_') + label;
}

bool machineLabelFlag(const Preferences& preferences, const QString& key) {
    // An absent key means the mark was never set or was cleared. It has to be sorted out first, or
    // value_or(true) could turn a missing value into a set mark.
    if (!preferences.contains(key)) return false;
    return preferences.getBool(key).value_or(true);
}
}  // namespace

QString MachineChannelGreeting::keyFor(const QString& label) { return machineLabelFlagKey(keyPrefix, label); }
bool MachineChannelGreeting::alreadyGreeted(const QString& label) const {
    return machineLabelFlag(m_preferences, keyFor(label));
}
void MachineChannelGreeting::markGreeted(const QString& label) { m_preferences.setBool(keyFor(label), true); }
void MachineChannelGreeting::forget(const QString& label) { m_preferences.remove(keyFor(label)); }

QString MachineChannelPipePrompt::keyFor(const QString& label) { return machineLabelFlagKey(keyPrefix, label); }
bool MachineChannelPipePrompt::declined(const QString& label) const {
    return machineLabelFlag(m_preferences, keyFor(label));
}
void MachineChannelPipePrompt::markDeclined(const QString& label) { m_preferences.setBool(keyFor(label), true); }
void MachineChannelPipePrompt::forget(const QString& label) { m_preferences.remove(keyFor(label)); }

}  // namespace ostrel
