#pragma once

// The recall and failed-send actions as the chat screen runs them: the outcome of a recall as a
// snack, and the actions menu of a failed bubble.
#include "app/core/models/message.h"
#include "app/core/services/shell/page_navigator.h"

#include <QPointF>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QWidget;

namespace ostrel {

class ProviderContainer;

/// Recalls `message` on its chat's timeline and, while the page is still shown, reports a
/// failure as an error snack.
QCoro::Task<void> recallMessage(PageContext context, ProviderContainer* container, Message message);

/// Opens the actions menu of a failed bubble at `globalPosition`, or else at the centre of
/// `context` (the bubble). Copy puts `text` on the clipboard and runs `flash`; `resend` is given
/// only when the message can be resent.
void showFailedMessageActions(QWidget* context, ProviderContainer& container, const QString& text,
                              std::function<void()> flash, std::function<void()> remove,
                              std::function<void()> resend = {},
                              std::optional<QPointF> globalPosition = std::nullopt);

}  // namespace ostrel
