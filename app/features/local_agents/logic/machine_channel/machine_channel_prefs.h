#pragma once

// Two flags per agent label in the app's preferences: whether the label's greeting card was sent,
// and whether the owner declined the pipe suggestion. A value that cannot be read counts as set,
// so a damaged store never repeats the greeting or the suggestion.
#include <QString>

namespace ostrel {

class Preferences;

class MachineChannelGreeting {
public:
    static inline const QString keyPrefix = QStringLiteral("machine_channel_greeted");

    explicit MachineChannelGreeting(Preferences& preferences) : m_preferences(preferences) {}

    /// "machine_channel_greeted" for the empty label, else with "_" + label.
    static QString keyFor(const QString& label);
    bool alreadyGreeted(const QString& label) const;
    void markGreeted(const QString& label);
    void forget(const QString& label);

private:
    Preferences& m_preferences;
};

class MachineChannelPipePrompt {
public:
    static inline const QString keyPrefix = QStringLiteral("machine_channel_pipe_prompt_declined");

    explicit MachineChannelPipePrompt(Preferences& preferences) : m_preferences(preferences) {}

    static QString keyFor(const QString& label);
    bool declined(const QString& label) const;
    void markDeclined(const QString& label);
    void forget(const QString& label);

private:
    Preferences& m_preferences;
};

}  // namespace ostrel
