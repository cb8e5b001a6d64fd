/*
 * Turns the outcome of a turn into catalogue text for the chat and decides whether a repair report
 * or an advisory goes with it. The functions keep no state: they work from the result, the host
 * and the catalogue they are passed, so the chat's previous failure detail has to be handed in by
 * the caller. An advisory is first chosen by decideAdvisory and then worded by describeAdvisory.
 */
#include "app/features/local_agents/logic/channel/turn_outcome_texts.h"

#include "app/l10n/app_localizations.h"

namespace ostrel {

QString describeSignedOut(const LocalAgentHost& host, const AppLocalizations& texts) {
    // A model service refuses a key; a program on the computer wants its own sign-in.
    if (host.isApiModelHost()) return texts.localAgentFailureKeyRefused(host.displayName());
    // Both commands are needed for the fuller text; with either one missing the plain text names
    // the host alone.
    const std::optional<QString> command = host.terminalCommand();
    const std::optional<QString> login = host.loginCommand();
    if (command && login) return texts.localAgentFailureNotLoggedIn(host.displayName(), *command, *login);
    return texts.localAgentFailureNotLoggedInPlain(host.displayName());
}

QString describeFailure(HostTurnFailure failure, const std::optional<QString>& detail, bool resumable,
                        const LocalAgentHost& host, const AppLocalizations& texts) {
    switch (failure) {
    case HostTurnFailure::timeout:
        return resumable ? texts.localAgentFailureTimeoutResumable() : texts.localAgentFailureTimeout();
    case HostTurnFailure::notLoggedIn: return describeSignedOut(host, texts);
    case HostTurnFailure::quotaExhausted: return texts.localAgentFailureQuotaExhausted();
    case HostTurnFailure::other: break;
    }
    // A detail of white space alone counts as none and gives the general text.
    const QString trimmed = detail.value_or(QString()).trimmed();
    return trimmed.isEmpty() ? texts.localAgentFailureOther() : texts.localAgentFailureOtherDetail(trimmed);
}

bool isProgramNotFound(const HostTurn& result, const LocalAgentHost& host, const AppLocalizations& texts) {
    // The hosts answer a missing program with this text of the active catalogue, as the chat does.
    return result.failure == HostTurnFailure::other &&
           result.detail == texts.localAgentFailureProgramNotFound(host.displayName());
}

bool shouldAttachRepairPrompt(const std::optional<QString>& previousDetail, const QString& detail,
                              std::optional<HostTurnFailure> failure, bool isDeclared) {
    // A missing previous detail differs from every string, even an empty one, so a chat's first
    // failure passes, while the same detail twice in a row does not.
    return isDeclared && failure == HostTurnFailure::other && previousDetail != detail;
}

std::optional<HostAdvisory> decideAdvisory(const std::optional<HostAdvisory>& advisory, const QString& hostDisplayName,
                                           std::optional<bool> mounted) {
    if (advisory) return advisory;
    // An unknown mount state does not compare equal to false, so it yields no advisory.
    if (mounted == false) return HostAdvisory{HostAdvisoryKind::toolSurfaceNeverConnected, hostDisplayName};
    return std::nullopt;
}

QString describeAdvisory(const HostAdvisory& advisory, const AppLocalizations& texts) {
    const QString subject = advisory.subject.value_or(QString());
    switch (advisory.kind) {
    case HostAdvisoryKind::browserOriginNotAuthorised: return texts.localAgentAdvisoryBrowserOrigin(subject);
    case HostAdvisoryKind::browserOriginStaleDenial: return texts.localAgentAdvisoryBrowserOriginStale(subject);
    case HostAdvisoryKind::toolSurfaceNotMounted: return texts.localAgentAdvisoryDshToolSurface();
    case HostAdvisoryKind::toolSurfaceNeverConnected: return texts.localAgentAdvisoryToolSurfaceNeverConnected(subject);
    }
    return {};
}

}  // namespace ostrel
