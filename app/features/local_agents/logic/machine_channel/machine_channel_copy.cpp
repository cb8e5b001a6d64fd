#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"

#include "app/features/chat/logic/ask_countdown.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

namespace {

/// The catalogue of the locale active at the moment of the call, never one captured earlier.
const AppLocalizations& copyCatalogue() { return activeAppLocalizations(); }

template <QString (AppLocalizations::*Entry)() const>
QString fixedCopyText() {
    return (copyCatalogue().*Entry)();
}

template <QString (AppLocalizations::*Entry)(const QString&) const>
QString copyTextOf(const QString& value) {
    return (copyCatalogue().*Entry)(value);
}

}  // namespace

MachineChannelCopy machineChannelCopyFromArb(std::function<QString()> agentName) {
    using L = AppLocalizations;
    MachineChannelCopy copy;
    copy.choiceTitle = [agentName](const QString& question, int) {
        return copyCatalogue().localAgentAskChoiceTitle(agentName ? agentName() : QString(), question);
    };
    copy.replyHint = &fixedCopyText<&L::machineChannelReplyHint>;
    copy.timeoutHint = [](int minutes) { return copyCatalogue().machineChannelTimeoutHint(minutes); };
    copy.openAskHint = &copyTextOf<&L::machineChannelOpenAskHint>;
    copy.ackChoice = &copyTextOf<&L::localAgentAskAckChoice>;
    copy.ackSaid = &fixedCopyText<&L::machineChannelAckSaid>;
    copy.status = [](const QStringList& labels, bool) {
        return labels.isEmpty() ? copyCatalogue().machineChannelStatusIdle()
                                : copyCatalogue().machineChannelStatusRunning(labels.join(QStringLiteral(" / ")));
    };
    copy.anchorGuide = &fixedCopyText<&L::machineChannelAnchorGuide>;
    copy.anchorActive = &fixedCopyText<&L::machineChannelAnchorActive>;
    copy.anchorIdle = &fixedCopyText<&L::machineChannelAnchorIdle>;
    copy.projectAnchorGuide = &fixedCopyText<&L::machineChannelProjectAnchorGuide>;
    copy.projectTailGuide = &fixedCopyText<&L::machineChannelProjectTailGuide>;
    copy.createdIn = &copyTextOf<&L::machineChannelCreatedIn>;
    copy.createFailed = &copyTextOf<&L::machineChannelCreateFailed>;
    copy.createDied = &copyTextOf<&L::machineChannelCreateDied>;
    copy.quoteGuide = &fixedCopyText<&L::machineChannelQuoteGuide>;
    copy.unknownQuote = &fixedCopyText<&L::machineChannelUnknownQuote>;
    copy.staleCard = &fixedCopyText<&L::machineChannelStaleCard>;
    copy.forwardedTo = &copyTextOf<&L::machineChannelForwardedTo>;
    copy.inboundOffNotice = &fixedCopyText<&L::machineChannelInboundOffNotice>;
    copy.notifySource = &copyTextOf<&L::machineChannelNotifySource>;
    copy.greetingTitle = &fixedCopyText<&L::machineChannelGreetingTitle>;
    copy.greetingTry = &fixedCopyText<&L::machineChannelGreetingTry>;
    copy.greetingOff = &fixedCopyText<&L::localAgentsDisableConfirm>;
    copy.greetingHint = &fixedCopyText<&L::machineChannelGreetingHint>;
    copy.greetingAckTried = &fixedCopyText<&L::machineChannelGreetingAckTried>;
    copy.greetingAckOff = &fixedCopyText<&L::machineChannelGreetingAckOff>;
    copy.greetingRetired = &fixedCopyText<&L::machineChannelGreetingRetired>;
    copy.transcriptAsk = [](const QString& title, int days) {
        return copyCatalogue().machineChannelTranscriptAsk(title, days);
    };
    copy.promptsAsk = &fixedCopyText<&L::machineChannelPromptsAsk>;
    copy.promptChange = &copyTextOf<&L::machineChannelPromptChange>;
    copy.promptBefore = &fixedCopyText<&L::machineChannelPromptBefore>;
    copy.promptAfter = &fixedCopyText<&L::machineChannelPromptAfter>;
    copy.promptApplyAsk = &copyTextOf<&L::machineChannelPromptApplyAsk>;
    copy.allow = &fixedCopyText<&L::agentPermissionStateAllow>;
    copy.assetApply = &fixedCopyText<&L::machineChannelAssetApply>;
    copy.assetDeny = &fixedCopyText<&L::machineChannelAssetDeny>;
    copy.pipeName = &copyTextOf<&L::machineChannelPipeName>;
    copy.pipeCreateQuestion = &copyTextOf<&L::machineChannelPipeCreateQuestion>;
    copy.pipeCreateOverLimit = [](const QString& pipeName, int existing, int keepLimit) {
        return copyCatalogue().machineChannelPipeCreateOverLimit(existing, keepLimit, pipeName);
    };
    copy.pipeAllowOnce = &fixedCopyText<&L::machineChannelPipeAllowOnce>;
    copy.pipeAllowAlways = &fixedCopyText<&L::agentAskCardAllowAlways>;
    copy.pipeDeny = &fixedCopyText<&L::machineChannelAssetDeny>;
    copy.mainAgentIntro = &fixedCopyText<&L::machineChannelMainAgentIntro>;
    copy.pipeSuggestQuestion = &copyTextOf<&L::machineChannelPipeSuggestQuestion>;
    copy.pipeSuggestSpawnQuestion = &copyTextOf<&L::machineChannelPipeSuggestSpawnQuestion>;
    copy.pipeSuggestAccept = &fixedCopyText<&L::machineChannelPipeSuggestAccept>;
    copy.pipeSuggestDecline = &fixedCopyText<&L::machineChannelPipeSuggestDecline>;
    copy.pipeSuggestDone = [](const QString& pipeName, const QString& sessionLabel) {
        return copyCatalogue().machineChannelPipeSuggestDone(pipeName, sessionLabel);
    };
    copy.pipeSuggestFailed = &fixedCopyText<&L::machineChannelPipeSuggestFailed>;
    copy.pipeSuggestDismissed = &fixedCopyText<&L::machineChannelPipeSuggestDismissed>;
    return copy;
}

PipeOperatorCopy pipeOperatorCopyFromArb() {
    using L = AppLocalizations;
    PipeOperatorCopy copy;
    copy.connectAsk = &fixedCopyText<&L::machineChannelPipeConnectAsk>;
    copy.connectSkip = &fixedCopyText<&L::machineChannelPipeConnectSkip>;
    copy.bannerConnected = &copyTextOf<&L::machineChannelPipeBannerConnected>;
    copy.bannerReleased = &fixedCopyText<&L::machineChannelPipeBannerReleased>;
    copy.idleGuide = &copyTextOf<&L::machineChannelPipeIdleGuide>;
    copy.sessionGone = &copyTextOf<&L::machineChannelPipeSessionGone>;
    copy.deliveryStalled = &fixedCopyText<&L::machineChannelPipeDeliveryStalled>;
    copy.replyHint = &fixedCopyText<&L::machineChannelReplyHint>;
    copy.spawnOption = &fixedCopyText<&L::machineChannelPipeSpawnOption>;
    copy.projectAsk = &fixedCopyText<&L::machineChannelPipeProjectAsk>;
    copy.projectPicked = &copyTextOf<&L::machineChannelPipeProjectPicked>;
    copy.spawnStarted = &copyTextOf<&L::machineChannelPipeSpawnStarted>;
    copy.spawnFailed = &copyTextOf<&L::machineChannelPipeSpawnFailed>;
    return copy;
}

MachineChannelReportCopy machineChannelReportCopyFromArb() {
    MachineChannelReportCopy copy;
    copy.header = [](int sessions) { return copyCatalogue().machineChannelReportHeader(sessions); };
    copy.line = [](const QString& name, const QString& elapsed, int turns, const QString& output, const QString& rate,
                   const QString& context) {
        return copyCatalogue().machineChannelReportLine(name, elapsed, turns, output, rate, context);
    };
    copy.noStats = &copyTextOf<&AppLocalizations::machineChannelReportNoStats>;
    copy.durationWords = [](std::chrono::milliseconds duration) {
        const AskCountdownReading reading = askCountdownReading(duration);
        switch (reading.unit) {
            case AskCountdownUnit::seconds:
                return copyCatalogue().agentAskCardCountdown(reading.value);
            case AskCountdownUnit::minutes:
                return copyCatalogue().agentAskCardCountdownMinutes(reading.value);
            case AskCountdownUnit::hours:
                break;
        }
        return copyCatalogue().agentAskCardCountdownHours(reading.value);
    };
    return copy;
}

MachineChannelSettingsCopy machineChannelSettingsCopyFromArb() {
    using L = AppLocalizations;
    MachineChannelSettingsCopy copy;
    copy.title = &fixedCopyText<&L::machineChannelSettingsTitle>;
    copy.intro = &fixedCopyText<&L::machineChannelSettingsIntro>;
    copy.remoteHeading = &fixedCopyText<&L::machineChannelSettingsRemoteHeading>;
    copy.remoteBody = []() -> QString {
        const AppLocalizations& l = copyCatalogue();
        return l.machineChannelSettingsRemoteBody() + QLatin1Char(' ') + l.machineChannelSettingsBoolHint();
    };
    copy.intervalHeading = &fixedCopyText<&L::machineChannelSettingsIntervalHeading>;
    copy.intervalBody = &fixedCopyText<&L::machineChannelSettingsIntervalBody>;
    copy.inboundTitle = &fixedCopyText<&L::machineChannelInboundTitle>;
    copy.inboundBody = []() -> QString {
        const AppLocalizations& l = copyCatalogue();
        return l.machineChannelInboundDesc() + QLatin1Char(' ') + l.machineChannelSettingsBoolHint();
    };
    copy.orchestrationHeading = &fixedCopyText<&L::machineChannelSettingsOrchestrationHeading>;
    copy.orchestrationBody = &fixedCopyText<&L::machineChannelSettingsOrchestrationBody>;
    return copy;
}

}  // namespace ostrel
