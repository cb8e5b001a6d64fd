#pragma once

// The machine channel's texts for the owner, from the message catalogue. Every entry looks the
// catalogue of the active locale up when it is called, so a change of language applies to the
// next text without rebuilding the records.
#include "app/features/local_agents/logic/machine_channel/pipe_operator_copy.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

namespace ostrel {

struct MachineChannelCopy {
    using Text = std::function<QString()>;
    using TextOf = std::function<QString(const QString&)>;

    /// The agent's name + " is asking you: " + question; the minutes are not shown.
    std::function<QString(const QString& question, int minutes)> choiceTitle;
    Text replyHint;
    std::function<QString(int minutes)> timeoutHint;
    TextOf openAskHint;
    TextOf ackChoice;
    Text ackSaid;
    /// The running sessions' labels; the pending flag is not shown.
    std::function<QString(const QStringList& labels, bool hasPending)> status;
    Text anchorGuide;
    Text anchorActive;
    Text anchorIdle;
    Text projectAnchorGuide;
    Text projectTailGuide;
    TextOf createdIn;
    TextOf createFailed;
    TextOf createDied;
    Text quoteGuide;
    Text unknownQuote;
    Text staleCard;
    TextOf forwardedTo;
    Text inboundOffNotice;
    TextOf notifySource;
    Text greetingTitle;
    Text greetingTry;
    Text greetingOff;
    Text greetingHint;
    Text greetingAckTried;
    Text greetingAckOff;
    Text greetingRetired;
    std::function<QString(const QString& title, int days)> transcriptAsk;
    Text promptsAsk;
    TextOf promptChange;
    Text promptBefore;
    Text promptAfter;
    TextOf promptApplyAsk;
    Text allow;
    Text assetApply;
    Text assetDeny;
    TextOf pipeName;
    TextOf pipeCreateQuestion;
    std::function<QString(const QString& pipeName, int existing, int keepLimit)> pipeCreateOverLimit;
    Text pipeAllowOnce;
    Text pipeAllowAlways;
    Text pipeDeny;
    Text mainAgentIntro;
    TextOf pipeSuggestQuestion;
    TextOf pipeSuggestSpawnQuestion;
    Text pipeSuggestAccept;
    Text pipeSuggestDecline;
    std::function<QString(const QString& pipeName, const QString& sessionLabel)> pipeSuggestDone;
    Text pipeSuggestFailed;
    Text pipeSuggestDismissed;
};

struct MachineChannelReportCopy {
    std::function<QString(int sessions)> header;
    std::function<QString(const QString& name, const QString& elapsed, int turns, const QString& output,
                          const QString& rate, const QString& context)>
        line;
    std::function<QString(const QString& name)> noStats;
    /// A short reading of a duration: "45s", "12m", "3h".
    std::function<QString(std::chrono::milliseconds duration)> durationWords;
};

struct MachineChannelSettingsCopy {
    using Text = std::function<QString()>;
    Text title;
    Text intro;
    Text remoteHeading;
    Text remoteBody;
    Text intervalHeading;
    Text intervalBody;
    Text inboundTitle;
    Text inboundBody;
    Text orchestrationHeading;
    Text orchestrationBody;
};

/// `agentName` gives this machine's agent name (the runtime's nickname, else the host name).
MachineChannelCopy machineChannelCopyFromArb(std::function<QString()> agentName);
PipeOperatorCopy pipeOperatorCopyFromArb();
MachineChannelReportCopy machineChannelReportCopyFromArb();
MachineChannelSettingsCopy machineChannelSettingsCopyFromArb();

}  // namespace ostrel
