#pragma once

// Checks on a model's reply: does it claim it saved something, say it could not, or print a tool
// call as text instead of making it. \b, \d and \s match ASCII only, as the patterns were written.
#include <QString>
#include <QStringList>

class QRegularExpression;

namespace ostrel {

/// Recognises a reply that says something was saved ("saved", "已经记下了", ...).
const QRegularExpression& claimedWritePattern();

/// Recognises a reply that says it could not save ("couldn't", "没能保存", ...).
const QRegularExpression& deniedWritePattern();

/// True when the reply prints a call instead of making it: a JSON object naming a tool and then
/// its arguments, or one of `toolNames` followed by "(", by an identifier and "=" on its line, or
/// as the value of a "tool", "name" or "function" member.
bool looksLikeLeakedToolCall(const QStringList& toolNames, const QString& text);

}  // namespace ostrel
