/*
 * Writes the permission and choice cards and turns the answers to them back into values. A card is
 * built from its copy, a body and an optional origin, then gets a marker carrying its id, kind,
 * lifetime and the number of lines or options it shows. Answers come by two routes, typed text,
 * which is normalised first, and outcome words, which are taken as they stand; both end in the
 * same verdict or option index. Options count from 1 in text and from 0 in code.
 */
#include "app/features/local_agents/logic/channel/ask_card.h"

#include "app/core/models/ask_marker.h"
#include "app/l10n/app_localizations.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace ostrel {

namespace {

// Tied to the limit below: 108 at each end plus the 4 characters of " …… " make 220, so a
// shortened text is exactly as long as the limit.
constexpr qsizetype kElideKeep = 108;
constexpr qsizetype kElideLimit = 220;

/// One line: a title or an option label must not break the card's layout, which the owner's
/// client reads back line by line to draw its buttons.
QString askOneLine(const QString& text) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return QString(text).replace(blanks, QStringLiteral(" ")).trimmed();
}

void appendOriginBlock(QStringList& lines, const QString& origin) {
    const QString trimmed = origin.trimmed();
    // A blank origin adds nothing, not even the separating line.
    if (trimmed.isEmpty()) return;
    lines << QString() << trimmed;
}

// Markers go first, as one at the end would shield the punctuation before it from the loop. "OK！
// 。" becomes "ok" and "2." becomes "2"; punctuation inside the text stays.
QString normalizeAskReply(const QString& reply) {
    static const QString trailing = QStringLiteral("。．.!！~～、，,");
    QString text = stripAskMarkers(reply).trimmed().toLower();
    while (!text.isEmpty() && (trailing.contains(text.back()) || text.back().isSpace())) text.chop(1);
    return text.trimmed();
}

// Accepts ASCII digits with an optional sign. With three options "3" gives index 2 and "+2" gives
// 1, while "0", "4" and numbers too long for 64 bits give none.
std::optional<int> askOptionNumber(const QString& text, int optionCount) {
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 1 || value > optionCount) return std::nullopt;
    return int(value - 1);
}

}  // namespace

AskCardCopy permissionCardCopy(const QString& agentName, std::chrono::seconds lifetime) {
    const AppLocalizations& l10n = activeAppLocalizations();
    return {askOneLine(l10n.localAgentAskPermissionTitle(agentName)), l10n.localAgentAskPermissionReplyHint(),
            l10n.localAgentAskPermissionTimeoutHint(lifetime.count())};
}

AskCardCopy choiceCardCopy(const QString& agentName, const QString& question, std::chrono::seconds lifetime) {
    const AppLocalizations& l10n = activeAppLocalizations();
    return {askOneLine(l10n.localAgentAskChoiceTitle(agentName, question)), l10n.localAgentAskChoiceReplyHint(),
            l10n.localAgentAskChoiceTimeoutHint(lifetime.count())};
}

QString elideMiddle(const QString& text) {
    // The UTF-16 length is never below the character count, so short text skips the conversion.
    // 150 emoji stored as surrogate pairs measure 300 here, but pass the next check unchanged.
    if (text.size() <= kElideLimit) return text;
    // Counted in characters, so a surrogate pair is never cut in half.
    const QList<uint> points = text.toUcs4();
    if (points.size() <= kElideLimit) return text;
    const auto piece = [&](qsizetype from, qsizetype count) {
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()) + from, count);
    };
    // A text of 300 characters keeps 108 at each end and loses the 84 in the middle.
    return piece(0, kElideKeep) + QStringLiteral(" \u2026\u2026 ") + piece(points.size() - kElideKeep, kElideKeep);
}

QString renderPermissionCard(const QString& description, const AskCardCopy& copy, const QString& askId,
                             const QString& origin, std::chrono::seconds lifetime) {
    const QString shown = elideMiddle(description);
    QStringList lines = {copy.title, QString(), shown};
    appendOriginBlock(lines, origin);
    lines << QString() << copy.replyHint << copy.timeoutHint;
    // Counted on the elided text, because that is what the card displays. The description is not
    // flattened, so the marker has to say how many lines it spans: one line break gives 2.
    const int shownLines = int(shown.count(QLatin1Char('\n'))) + 1;
    return withAskMarker(lines.join(QLatin1Char('\n')), buildAskMarker(askId, AskKind::permission, shownLines, lifetime));
}

QString renderChoiceCard(const AskCardCopy& copy, const QString& askId, const QList<AskOption>& options,
                         std::chrono::seconds lifetime, const QString& origin) {
    QStringList lines = {copy.title, QString()};
    QSet<int> danger;
    for (int i = 0; i < options.size(); ++i) {
        // Flattening keeps an option to one line, so the count in the marker matches the numbered
        // lines. The danger set holds 0-based positions although the labels start at 1.
        lines << QString::number(i + 1) + QStringLiteral(". ") + askOneLine(options[i].label);
        if (options[i].danger) danger.insert(i);
    }
    appendOriginBlock(lines, origin);
    lines << QString() << copy.replyHint << copy.timeoutHint;
    return withAskMarker(lines.join(QLatin1Char('\n')),
                         buildAskMarker(askId, AskKind::choice, int(options.size()), lifetime, danger));
}

std::optional<AskVerdict> parseVerdict(const QString& reply) {
    static const QSet<QString> always = {
        QStringLiteral("一直允许"), QStringLiteral("一直允許"), QStringLiteral("总是允许"), QStringLiteral("總是允許"),
        QStringLiteral("全部允许"), QStringLiteral("全部允許"), QStringLiteral("都允许"),   QStringLiteral("都允許"),
        QStringLiteral("以后都允许"), QStringLiteral("以後都允許"), QStringLiteral("记住"), QStringLiteral("記住"),
        QStringLiteral("always"),   QStringLiteral("always allow"), QStringLiteral("常に許可"),
        QStringLiteral("항상 허용"), QStringLiteral("permitir siempre"),
    };
    static const QSet<QString> allow = {
        QStringLiteral("允许"), QStringLiteral("允許"),   QStringLiteral("同意"), QStringLiteral("可以"),
        QStringLiteral("好"),   QStringLiteral("好的"),   QStringLiteral("行"),   QStringLiteral("通过"),
        QStringLiteral("通過"), QStringLiteral("批准"),   QStringLiteral("approve"), QStringLiteral("allow"),
        QStringLiteral("yes"),  QStringLiteral("ok"),     QStringLiteral("y"),    QStringLiteral("許可"),
        QStringLiteral("허용"), QStringLiteral("permitir"),
    };
    static const QSet<QString> deny = {
        QStringLiteral("拒绝"), QStringLiteral("拒絕"), QStringLiteral("不行"), QStringLiteral("不要"),
        QStringLiteral("别"),   QStringLiteral("別"),   QStringLiteral("否"),   QStringLiteral("不"),
        QStringLiteral("算了"), QStringLiteral("deny"), QStringLiteral("no"),   QStringLiteral("n"),
        QStringLiteral("拒否"), QStringLiteral("거부"), QStringLiteral("denegar"),
    };
    // The whole normalised reply must equal an entry, so "不可以" is not taken for the "可以" it
    // contains. Entries have to be lower case and free of trailing punctuation to match at all:
    // "Yes!" arrives as "yes".
    const QString text = normalizeAskReply(reply);
    if (text.isEmpty()) return std::nullopt;
    if (always.contains(text)) return AskVerdict::allowAlways;
    if (allow.contains(text)) return AskVerdict::allow;
    if (deny.contains(text)) return AskVerdict::deny;
    return std::nullopt;
}

std::optional<int> parseChoice(const QString& reply, int optionCount) {
    return askOptionNumber(normalizeAskReply(reply), optionCount);
}

// Outcome words are compared with no trimming or case folding, so "Allow" gives none here although
// a typed one is a verdict.
std::optional<AskVerdict> verdictFromOutcome(const QString& outcome) {
    if (outcome == QLatin1String("allow")) return AskVerdict::allow;
    if (outcome == QLatin1String("allow_always")) return AskVerdict::allowAlways;
    if (outcome == QLatin1String("deny")) return AskVerdict::deny;
    return std::nullopt;
}

// With three options "choice:2" gives index 1, while "choice:4" and a bare "choice:" give none.
std::optional<int> choiceFromOutcome(const QString& outcome, int optionCount) {
    static const QString prefix = QStringLiteral("choice:");
    if (!outcome.startsWith(prefix)) return std::nullopt;
    return askOptionNumber(outcome.mid(prefix.size()), optionCount);
}

}  // namespace ostrel
