#include "app/features/local_agents/logic/machine_channel/reply_cleanup.h"

#include <QRegularExpression>

namespace ostrel {

QString stripTrailingReplyPunctuation(const QString& text) {
    // White space is spelled out as Unicode's White_Space set: PCRE's \s alone misses the
    // ideographic space and the other wide spaces phone keyboards type.
    static const QRegularExpression trailing(QStringLiteral(
        "[。．.!！~～、，,\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
        "\\x{205F}\\x{3000}]+$"));
    QString cleaned = text;
    cleaned.remove(trailing);
    return cleaned.trimmed();
}

}  // namespace ostrel
