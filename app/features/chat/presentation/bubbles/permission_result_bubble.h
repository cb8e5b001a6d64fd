#pragma once

// The pill that reports how an agent's permission request ended (a "permission_result" system
// message).
#include "app/core/models/message.h"

#include <QString>
#include <optional>

class QWidget;

namespace ostrel {

class AppLocalizations;
class ProviderContainer;
class SystemLinePill;

struct PermissionResultContent {
    QString text;
    /// The outcome's icon code point; none for a message without a recognisable outcome (a
    /// leading status glyph of its text then becomes the icon).
    std::optional<int> icon;
    friend bool operator==(const PermissionResultContent&, const PermissionResultContent&) = default;
};

/// The receipt line and icon when the metadata (else its "payload") names a known outcome and an
/// operation; otherwise the message's text, or the generic "handled" line when it has none.
PermissionResultContent permissionResultContent(const AppLocalizations& l10n, const Message& message);

/// The system pill of a "permission_result" message, named "perm-result-" + its id.
SystemLinePill* makePermissionResultBubble(ProviderContainer& container, const Message& message, QWidget* parent = nullptr);

}  // namespace ostrel
