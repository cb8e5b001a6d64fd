#pragma once

// What a machine-channel account sent into the conversation of a local agent bound to it goes into
// that agent's transcript, so its next turn knows what was said in its name.
#include <QList>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Clock;
struct LocalAgentBinding;

/// Appends the text as the binding's own entry, for the first "machine-channel" binding of the
/// conversation; nothing for an empty conversation or when no binding has it.
QCoro::Task<void> recordChannelAgentOutbound(QList<LocalAgentBinding> bindings, QString conversationId, QString text,
                                             std::shared_ptr<const Clock> clock);

}  // namespace ostrel
