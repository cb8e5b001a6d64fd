/*
 * Turns a permission result message into a system pill. The text and icon come from
 * permissionResultContent, which builds a receipt line only when the message carries an operation
 * and a recognised outcome, and otherwise falls back to the message's own text. The bubble maker
 * takes the icon once, but gives the pill a callback that works out the text again.
 */
#include "app/features/chat/presentation/bubbles/permission_result_bubble.h"

#include "app/core/providers/locale_pref.h"
#include "app/core/text/permission_receipt.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/features/chat/presentation/bubbles/system_rows.h"
#include "app/framework/json/json.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

namespace {

int permissionOutcomeIcon(PermissionReceiptOutcome outcome) {
    switch (outcome) {
    case PermissionReceiptOutcome::allowed:
    case PermissionReceiptOutcome::autoAllowed: return icons::kCheckCircleOutline;
    case PermissionReceiptOutcome::denied:
    case PermissionReceiptOutcome::autoDenied: return icons::kBlock;
    case PermissionReceiptOutcome::failed: return icons::kWarningAmber;
    case PermissionReceiptOutcome::expired: return icons::kSchedule;
    }
    // A value that no case above lists gets the check mark too.
    return icons::kCheckCircleOutline;
}

/// The text at `key` of the metadata, else of its "payload" object.
std::optional<QString> permissionResultField(const Json& metadata, const Json* payload, std::string_view key) {
    // The two fields are looked up separately, so the outcome may come from the metadata itself
    // and the operation from its payload.
    if (std::optional<QString> own = jsonOptString(metadata, key)) return own;
    if (payload) return jsonOptString(*payload, key);
    return std::nullopt;
}

}  // namespace

PermissionResultContent permissionResultContent(const AppLocalizations& l10n, const Message& message) {
    // Metadata that is missing or is not a JSON object counts as an empty object, so the message
    // falls through to its plain text.
    const Json metadata = message.metadata && (*message.metadata)->is_object() ? **message.metadata : Json::object();
    const Json* payload = jsonObject(metadata, "payload");
    const std::optional<QString> outcome = permissionResultField(metadata, payload, "outcome");
    const std::optional<QString> operation = permissionResultField(metadata, payload, "operation");
    if (outcome && operation) {
        if (const std::optional<PermissionReceiptOutcome> known = normalizePermissionOutcome(*outcome))
            return {permissionReceiptLine(l10n, *known, operationLabel(l10n, *operation)), permissionOutcomeIcon(*known)};
    }
    QString text;
    for (const Fragment& fragment : message.fragments)
        if (const TextFragment* part = fragment.as<TextFragment>()) text += part->text;
    if (text.isEmpty()) text = l10n.agentPermissionResultGeneric();
    return {text, std::nullopt};
}

SystemLinePill* makePermissionResultBubble(ProviderContainer& container, const Message& message, QWidget* parent) {
    const PermissionResultContent content = permissionResultContent(appL10n(), message);
    // The callback keeps its own copy of the message, as it runs again after this function has
    // returned.
    auto* pill = new SystemLinePill(
        container,
        {.texts = [message] { return SystemLineTexts{permissionResultContent(appL10n(), message).text}; }, .icon = content.icon},
        parent);
    pill->setObjectName(QStringLiteral("perm-result-") + message.id);
    return pill;
}

}  // namespace ostrel
