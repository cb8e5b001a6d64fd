#pragma once

// What the chat screen decides about recalls and failed sends without drawing anything: whether a
// bubble offers the recall, which text a recalled message can give back to the composer and for
// how long, and the entries of a failed bubble's actions menu.
#include "app/core/models/message.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace ostrel {

class AppLocalizations;
class ProviderContainer;

/// How long after a recall its text can still be put back into the composer.
inline constexpr qint64 kRecallReeditWindowMs = 120000;

/// The text of a message made only of text fragments, joined as they are; absent when any other
/// fragment is present or the text is blank.
std::optional<QString> reeditableTextOf(const Message& message);

/// Whether a recall notice still offers "Edit again": a non-blank text and at most 120 s since the
/// recall. A recall time ahead of `nowMs` (the clock went back) counts as fresh.
bool canReeditRecalled(qint64 nowMs, qint64 recalledAtMs, const std::optional<QString>& text);

/// Whether the bubble's menu offers the recall: the user's own message, acknowledged, no longer
/// waiting for its acknowledgement, and inside the recall window of its chat's timeline.
bool canOfferRecall(ProviderContainer& container, const Message& message, bool own);

/// The label of a failed bubble's badge for the reason recorded with it.
QString failedReasonLabel(const AppLocalizations& texts, std::optional<FailedSendReason> reason);

/// One entry of a failed bubble's actions menu.
struct FailedMessageAction {
    enum class Kind { resend, copy, remove };
    Kind kind = Kind::remove;
    QString label;
    /// The glyph of the entry in the icon font.
    int iconCodePoint = 0;
    bool destructive = false;
    std::function<void()> action;
};

/// The entries in menu order: resend when `resend` is given, copy when `text` is not empty (puts
/// the text on the clipboard through `copyToClipboard`, then runs `flash` as confirmation), and
/// delete always.
QList<FailedMessageAction> failedMessageActions(const AppLocalizations& texts, const QString& text,
                                                std::function<void()> flash, std::function<void()> remove,
                                                std::function<void()> resend,
                                                std::function<void(const QString&)> copyToClipboard);

}  // namespace ostrel
