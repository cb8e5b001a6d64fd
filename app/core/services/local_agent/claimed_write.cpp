/*
 * Classifies text by regular expressions alone: whether it claims or denies, in Chinese or
 * English, that something was saved, and whether it holds a tool call written out as text. The
 * call check tries a general JSON shape first, then each given tool name.
 */
#include "app/core/services/local_agent/claimed_write.h"

#include <QRegularExpression>

namespace ostrel {

namespace {

// The name key must come directly before the arguments key, as in "tool": "x", "args": {, so a
// lone "name" field does not match.
const QRegularExpression& callEnvelopePattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"re("(tool|tool_name|name|function)"\s*:\s*"[A-Za-z_][A-Za-z0-9_.-]*"\s*,\s*")re"
                       R"re((args|arguments|parameters|input|params)"\s*:\s*[{\[])re"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

}  // namespace

// "not saved" matches here too, through "saved"; only deniedWritePattern() tells the two apart.
const QRegularExpression& claimedWritePattern() {
    static const QRegularExpression pattern(
        QStringLiteral("(已(经)?(记|写|存|保存|录入|记录|更新)|已[^。；！\\n]{0,24}(记入|写入|记录|保存|存入|录入|记下)"
                       "|记(下|住|录)(好|完)?了|写(入|进)了|保存(好|完)了|存(好|下)了"
                       "|\\b(saved|stored|recorded|written|noted it down|updated the file)\\b"
                       "|\\bhave (saved|stored|recorded|written)\\b)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// The dot in "n.t" accepts a straight or a curly apostrophe.
const QRegularExpression& deniedWritePattern() {
    static const QRegularExpression pattern(
        QStringLiteral("(没(有)?(能|法)?(记|写|存|保存|成功)|未(能|曾)?(记|写|存|保存)|写不(进|入)|存不(下|进)|失败"
                       "|\\b(could ?n.t|couldn t|did ?n.t|was unable to|failed to)\\b"
                       "|\\bnot (saved|stored|recorded|written)\\b)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

bool looksLikeLeakedToolCall(const QStringList& toolNames, const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return false;
    if (callEnvelopePattern().match(trimmed).hasMatch()) return true;
    for (const QString& name : toolNames) {
        // An empty name would match almost anywhere; the plain search avoids compiling an
        // expression for absent names.
        if (name.isEmpty() || !trimmed.contains(name)) continue;
        const QString n = QRegularExpression::escape(name);
        // For save_note, this matches "save_note(", "save_note title=" and "name": "save_note".
        const QRegularExpression call(QStringLiteral(R"re((\b%1\s*\(|\b%1\b[^\n]{0,40}?[A-Za-z_][A-Za-z0-9_]*\s*=|"(tool|name|function)"\s*:\s*"%1"))re")
                                          .arg(n));
        if (call.match(trimmed).hasMatch()) return true;
    }
    return false;
}

}  // namespace ostrel
