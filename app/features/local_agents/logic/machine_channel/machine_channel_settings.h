#pragma once

// One agent account's settings of the machine channel: a Markdown file the owner may edit by hand
// and the runtime rewrites. Only the setting lines are understood; every other line (headings,
// notes, lines with a value we cannot read) is kept exactly as written through every rewrite.
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace ostrel {

/// A setting line whose value could not be read.
struct MachineChannelSettingsIssue {
    /// 0-based.
    int lineIndex = 0;
    QString line;
    friend bool operator==(const MachineChannelSettingsIssue&, const MachineChannelSettingsIssue&) = default;
};

struct MachineChannelSettings {
    static constexpr std::chrono::minutes defaultReportInterval{30};
    static constexpr int defaultPipeMax = 3;
    static constexpr int pipeMaxLimit = 26;

    QStringList lines;
    bool remotePrompts = true;
    /// None: reports are off.
    std::optional<std::chrono::minutes> reportInterval = defaultReportInterval;
    bool ownerMessages = true;
    /// True: creating a pipe asks the owner first; false: it is allowed.
    bool pipeCreateAsk = true;
    int pipeMax = defaultPipeMax;
    bool remoteSession = true;
    QList<MachineChannelSettingsIssue> issues;
    /// The text ended with a line feed (also true for an empty text).
    bool trailingNewline = true;

    bool hasIssues() const { return !issues.isEmpty(); }

    static MachineChannelSettings parse(const QString& text);
    /// The settings with the first line of `key` given `value` (the text before the old value
    /// kept), or a new line "- key: value" appended.
    MachineChannelSettings setValue(const QString& key, const QString& value) const;
    QString render() const;
};

/// "45", "45m", "2 hours", "2H", "90分钟": a positive number of minutes or hours; none otherwise.
std::optional<std::chrono::minutes> parseInterval(const QString& text);

/// True for "ask", false for "allow" (and their Chinese forms), none otherwise.
std::optional<bool> parsePipeCreateAsk(const QString& text);

/// The value that applies in place of a setting line that was not understood, as the settings
/// file writes it ("on", "30m", "ask", "3"); "" for a line of no known key.
QString machineChannelSettingDefault(const QString& line);

/// The default report interval as a settings value: "30m".
QString renderInterval();

/// The text of a new settings file: the explanations of the copy with every setting at its default.
QString machineChannelSettingsTemplate(const MachineChannelSettingsCopy& copy);

}  // namespace ostrel
