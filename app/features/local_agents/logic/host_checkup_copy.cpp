/*
 * Turns the checkup's stages, details and hints into localized text, without keeping any state.
 * The two switches have no default, so a compiler can warn when an enum gains a value, and the
 * return after each covers a value outside the enum.
 */
#include "app/features/local_agents/logic/host_checkup_copy.h"

#include "app/l10n/app_localizations.h"

namespace ostrel {

namespace {
// An optional holding an empty string counts as unknown too, so the login guidance is not built
// around a blank command.
bool isKnownHintCommand(const std::optional<QString>& command) { return command && !command->isEmpty(); }
}  // namespace

QString hostCheckTitle(const AppLocalizations& l10n, HostCheckKind kind) {
    switch (kind) {
    case HostCheckKind::executable:
        return l10n.localAgentsCheckExecutable();
    case HostCheckKind::login:
        return l10n.localAgentsCheckLogin();
    case HostCheckKind::connectivity:
        return l10n.localAgentsCheckConnectivity();
    case HostCheckKind::roundTrip:
        return l10n.localAgentsCheckRoundTrip();
    case HostCheckKind::toolSurface:
        return l10n.localAgentsCheckToolSurface();
    }
    return QString();
}

QString hostCheckValue(const AppLocalizations& l10n, const HostCheck& check) {
    if (!check.detail || check.detail->isEmpty()) return QString();
    // Only a detail that parses as a whole number gets the count wording: "12" becomes the tool
    // count text, while "12 of 14" fails the parse and is returned as it stands.
    if (check.kind == HostCheckKind::toolSurface) {
        bool whole = false;
        const qint64 count = check.detail->toLongLong(&whole);
        if (whole) return l10n.localAgentsCheckToolCount(count);
    }
    return *check.detail;
}

std::optional<QString> hostCheckHintText(const AppLocalizations& l10n, const HostCheckHint& hint,
                                         const std::optional<QString>& loginCommand, const QString& subjectText,
                                         const std::optional<QString>& terminalCommand) {
    switch (hint.kind) {
    case HostCheckHintKind::install:
    case HostCheckHintKind::pickExecutable:
        return std::nullopt;
    case HostCheckHintKind::runLogin:
        // The sentence names both the terminal and the login command, so one of them alone is not
        // enough and the generic guidance is used.
        if (isKnownHintCommand(terminalCommand) && isKnownHintCommand(loginCommand)) {
            return l10n.localAgentsGuideLogin(*terminalCommand, *loginCommand);
        }
        return l10n.localAgentsGuideGeneric();
    case HostCheckHintKind::setProxyEnv:
        return l10n.localAgentsCheckHintSetProxy(subjectText);
    case HostCheckHintKind::startHost:
        if (hint.subject && hint.command) return l10n.localAgentsAddFlowNotRunningBody(*hint.subject, *hint.command);
        return l10n.localAgentsGuideGeneric();
    case HostCheckHintKind::toolSurfaceMissing:
        return l10n.localAgentsCheckHintToolSurface();
    }
    return std::nullopt;
}

}  // namespace ostrel
