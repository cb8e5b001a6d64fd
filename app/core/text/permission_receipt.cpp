/*
 * Turns the wire strings of an agent's permission request into the localized line of its receipt.
 * The outcome text becomes an enum value, the operation id becomes a display name, and a switch
 * then picks the translated wording for the outcome and puts the name into it. The functions hold
 * no state and leave the chaining to the caller. An unknown outcome yields nullopt, while an
 * unknown operation passes through as raw text.
 */
#include "app/core/text/permission_receipt.h"

#include "app/l10n/app_localizations.h"

namespace ostrel {

std::optional<PermissionReceiptOutcome> normalizePermissionOutcome(const QString& text) {
    if (text == QLatin1String("approved")) return PermissionReceiptOutcome::allowed;
    if (text == QLatin1String("denied")) return PermissionReceiptOutcome::denied;
    if (text == QLatin1String("failed")) return PermissionReceiptOutcome::failed;
    if (text == QLatin1String("expired")) return PermissionReceiptOutcome::expired;
    if (text == QLatin1String("auto_allowed")) return PermissionReceiptOutcome::autoAllowed;
    if (text == QLatin1String("auto_denied")) return PermissionReceiptOutcome::autoDenied;
    // The prefixes cover variants such as "allow_once" or "deny_always". They cannot replace the
    // exact tests above: "denied" does not start with "deny", nor "auto_allowed" with "allow".
    if (text.startsWith(QLatin1String("allow"))) return PermissionReceiptOutcome::allowed;
    if (text.startsWith(QLatin1String("deny"))) return PermissionReceiptOutcome::denied;
    return std::nullopt;
}

QString operationLabel(const AppLocalizations& l10n, const QString& operation) {
    if (operation == QLatin1String("friend.add")) return l10n.contactsAddFriend();
    if (operation == QLatin1String("friend.accept")) return l10n.agentPermissionOpFriendAccept();
    if (operation == QLatin1String("friend.remove")) return l10n.profileDeleteFriend();
    if (operation == QLatin1String("moment.publish")) return l10n.momentsPublish();
    if (operation == QLatin1String("moment.comment")) return l10n.agentPermissionOpMomentComment();
    if (operation == QLatin1String("moment.delete")) return l10n.agentPermissionOpMomentDelete();
    if (operation == QLatin1String("moment.react")) return l10n.agentPermissionOpMomentReact();
    if (operation == QLatin1String("group.manage")) return l10n.agentPermissionOpGroupManage();
    return operation;
}

QString permissionReceiptLine(const AppLocalizations& l10n, PermissionReceiptOutcome outcome, const QString& label) {
    switch (outcome) {
    case PermissionReceiptOutcome::allowed:
        return l10n.agentPermissionResultAllowed(label);
    case PermissionReceiptOutcome::denied:
        return l10n.agentPermissionResultDenied(label);
    case PermissionReceiptOutcome::failed:
        return l10n.agentPermissionResultFailed(label);
    case PermissionReceiptOutcome::expired:
        return l10n.agentPermissionResultExpired(label);
    case PermissionReceiptOutcome::autoAllowed:
        return l10n.agentPermissionResultAutoAllowed(label);
    case PermissionReceiptOutcome::autoDenied:
        return l10n.agentPermissionResultAutoDenied(label);
    }
    // Reached only by a value outside the enumerators. The switch has no default case, so
    // compilers can warn when a new outcome is left unhandled.
    return label;
}

}  // namespace ostrel
