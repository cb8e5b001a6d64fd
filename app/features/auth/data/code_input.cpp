/*
 * Reformats the phone and code fields after each edit, working on plain strings and caret offsets.
 * Both paths first reduce the text to its digits, so pasted spaces or dashes vanish, and then
 * return the new text together with a caret that fits it.
 */
#include "app/features/auth/data/code_input.h"

#include <QList>
#include <QRegularExpression>

namespace ostrel {

namespace {

// QChar::isDigit() would also accept digits of other scripts; only 0 to 9 count here, as in the
// pattern of extractOtp().
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

QString digitsOf(const QString& text) {
    QString digits;
    for (const QChar c : text) {
        if (isAsciiDigit(c)) digits.append(c);
    }
    return digits;
}

QList<int> groupingFor(const QString& dial) {
    if (dial == QLatin1String("+86")) return {3, 4, 4};
    if (dial == QLatin1String("+1")) return {3, 3, 4};
    return {};
}

}  // namespace

QString groupPhoneDigits(const QString& digits, const QString& dial) {
    const QList<int> groups = groupingFor(dial);
    int total = 0;
    for (int size : groups) total += size;
    // A number still being typed stays ungrouped: with "+86" the spaces appear at the eleventh
    // digit and go again at the twelfth.
    if (groups.isEmpty() || digits.size() != total) return digits;
    QStringList parts;
    int offset = 0;
    for (int size : groups) {
        parts.append(digits.mid(offset, size));
        offset += size;
    }
    return parts.join(u' ');
}

EditedText formatPhoneInput(const QString& dial, const EditedText& edited) {
    const int caret = std::clamp(edited.caret, 0, int(edited.text.size()));
    const int digitsBeforeCaret = int(digitsOf(edited.text.left(caret)).size());
    const QString grouped = groupPhoneDigits(digitsOf(edited.text), dial);
    int position = 0;
    // Walks the grouped text until the same number of digits is passed. For "+86" and
    // "13812345678" with the caret at 4, the text becomes "138 1234 5678" and the caret 5, as the
    // space is stepped over without being counted.
    for (int seen = 0; position < grouped.size() && seen < digitsBeforeCaret; ++position) {
        if (isAsciiDigit(grouped[position])) ++seen;
    }
    return {grouped, position};
}

QString extractOtp(const QString& text) {
    // In "12345678" each six-digit run touches another digit, so nothing matches and the fallback
    // gives "123456". In "12345678, code 654321" the isolated "654321" wins.
    static const QRegularExpression isolatedSix(QStringLiteral("(?<![0-9])[0-9]{6}(?![0-9])"));
    const QRegularExpressionMatch match = isolatedSix.match(text);
    if (match.hasMatch()) return match.captured(0);
    return digitsOf(text).left(6);
}

EditedText formatOtpInput(const EditedText& edited) {
    const QString code = extractOtp(edited.text);
    return {code, int(code.size())};
}

bool isSignInFieldError(int code) {
    switch (code) {
    case 10010:
    case 10012:
    case 10013:
    case 10014:
    case 10020:
    case 10023: return true;
    default: return false;
    }
}

}  // namespace ostrel
