/*
 * Writes and reads the marker lines that make an ordinary message a question card or the reply to
 * one. Writing joins the fields into one line that withAskMarker puts below the text. Reading
 * finds candidate lines by pattern, splits the body into fields and checks them; parseAskCard then
 * strips the markers and cuts what remains into title, body and detail. Unusable input gives an
 * absent result, and a bad marker line does not end the search for a later good one.
 */
#include "app/core/models/ask_marker.h"

#include "app/core/utils/ulid.h"
#include "app/framework/time/clock.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>

namespace ostrel {

namespace {

const QString kAskLabel = QStringLiteral("ostrel:ask");
const QString kReplyLabel = QStringLiteral("ostrel:ask-reply");

// Multiline mode lets "^" and "$" match at every line, so a marker may stand anywhere in the text.
// The body ends at the first ")", so no field value can contain one.
const QRegularExpression& markerPattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\[(ostrel:ask(?:-reply)?)\]:[ \t]*#[ \t]*\(([^)]*)\)[ \t]*$)"),
        QRegularExpression::MultilineOption);
    return pattern;
}

// Also takes the line breaks before the marker, so that removing it leaves no blank lines behind.
const QRegularExpression& removalPattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"(\n*^\[ostrel:ask(?:-reply)?\]:[ \t]*#[ \t]*\([^)]*\)[ \t]*$)"),
        QRegularExpression::MultilineOption);
    return pattern;
}

// For "2. Yes" the second capture is "Yes"; the number is matched but not used by optionsOf.
const QRegularExpression& optionPattern() {
    static const QRegularExpression pattern(QStringLiteral(R"(^(\d+)\.\s+(.*)$)"), QRegularExpression::MultilineOption);
    return pattern;
}

/// A plain decimal integer ("+" or "-" allowed); absent for anything else or an overflow.
std::optional<qint64> parseDecimal(const QString& text) {
    static const QRegularExpression decimal(QStringLiteral(R"(^[+-]?\d+$)"));
    if (!decimal.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    // An overflow clears `ok`: 9223372036854775808, one above the qint64 maximum, comes back
    // absent.
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

/// The key=value fields of a marker body, or absent unless the body starts with "v1".
std::optional<QHash<QString, QString>> parseFields(const QString& body) {
    static const QRegularExpression whitespace(QStringLiteral(R"(\s+)"));
    const QStringList tokens = body.trimmed().split(whitespace, Qt::SkipEmptyParts);
    if (tokens.isEmpty() || tokens.front() != QLatin1String("v1")) return std::nullopt;
    QHash<QString, QString> fields;
    for (qsizetype i = 1; i < tokens.size(); ++i) {
        const qsizetype eq = tokens[i].indexOf(QLatin1Char('='));
        // Tokens without "=" or with an empty key are skipped. The value starts after the first
        // "=", so "a=b=c" gives "b=c"; for a repeated key the last value wins.
        if (eq <= 0) continue;
        fields.insert(tokens[i].left(eq), tokens[i].mid(eq + 1));
    }
    return fields;
}

// Only id and kind are required. An unusable ttl or lines field leaves the struct's default in
// place.
std::optional<AskMarker> markerFromFields(const QHash<QString, QString>& fields) {
    const QString id = fields.value(QStringLiteral("id"));
    if (id.isEmpty()) return std::nullopt;
    const auto kind = askKindFromWire(fields.value(QStringLiteral("kind")));
    if (!kind) return std::nullopt;

    AskMarker marker;
    marker.id = id;
    marker.kind = *kind;
    if (const auto ttl = parseDecimal(fields.value(QStringLiteral("ttl")))) marker.ttl = std::chrono::seconds(*ttl);
    if (const auto lines = parseDecimal(fields.value(QStringLiteral("lines"))); lines && *lines >= 1 && *lines <= INT_MAX)
        marker.lines = int(*lines);
    // The wire counts options from 1 and the set from 0: "1,3" becomes {0, 2}. A bad piece is
    // dropped without losing the others.
    if (fields.contains(QStringLiteral("danger"))) {
        for (const QString& piece : fields.value(QStringLiteral("danger")).split(QLatin1Char(','))) {
            const auto number = parseDecimal(piece.trimmed());
            if (number && *number >= 1 && *number <= INT_MAX) marker.dangerOptions.insert(int(*number - 1));
        }
    }
    return marker;
}

/// Blocks separated by blank lines, each trimmed, empty ones dropped.
QStringList cutBlocks(const QString& text) {
    static const QRegularExpression separator(QStringLiteral(R"(\n\s*\n)"));
    QStringList blocks;
    for (const QString& block : text.split(separator)) {
        const QString trimmed = block.trimmed();
        if (!trimmed.isEmpty()) blocks.push_back(trimmed);
    }
    return blocks;
}

bool isBlank(const QString& line) { return line.trimmed().isEmpty(); }

// All or nothing: one line that is not numbered empties the list. Otherwise option i comes from
// body line i, which keeps the indexes in dangerOptions in step.
QStringList optionsOf(const QStringList& body) {
    QStringList options;
    for (const QString& line : body) {
        const auto match = optionPattern().match(line.trimmed());
        if (!match.hasMatch()) return {};
        options.push_back(match.captured(2).trimmed());
    }
    return options;
}

}  // namespace

QString toWire(AskKind kind) { return kind == AskKind::choice ? QStringLiteral("choice") : QStringLiteral("permission"); }

std::optional<AskKind> askKindFromWire(const QString& wire) {
    if (wire == QLatin1String("permission")) return AskKind::permission;
    if (wire == QLatin1String("choice")) return AskKind::choice;
    return std::nullopt;
}

bool hasAskMarker(const QString& text) { return text.contains(QLatin1String("[ostrel:ask")); }

QString stripAskMarkers(const QString& text) {
    if (!hasAskMarker(text)) return text;
    QString stripped = text;
    stripped.remove(removalPattern());
    return stripped.trimmed();
}

// The id is written as it is, so it must hold no white space or ")" to be read back whole.
QString buildAskMarker(const QString& id, AskKind kind, std::optional<int> lines, std::chrono::seconds ttl,
                       const QSet<int>& dangerOptions) {
    QString fields = QStringLiteral("v1 id=") + id + QStringLiteral(" ttl=") + QString::number(ttl.count()) +
                     QStringLiteral(" kind=") + toWire(kind);
    if (!dangerOptions.isEmpty()) {
        // A QSet has no stable order; sorting makes equal sets give the same line, so {2, 0} is
        // written "danger=1,3".
        QList<int> sorted(dangerOptions.cbegin(), dangerOptions.cend());
        std::sort(sorted.begin(), sorted.end());
        QStringList numbers;
        // Widened before adding 1, since INT_MAX + 1 would overflow an int.
        for (int index : sorted) numbers.push_back(QString::number(qint64(index) + 1));
        fields += QStringLiteral(" danger=") + numbers.join(QLatin1Char(','));
    }
    // Without this field parseAskCard has to find the body by blank lines alone.
    if (lines) fields += QStringLiteral(" lines=") + QString::number(*lines);
    return QStringLiteral("[") + kAskLabel + QStringLiteral("]: # (") + fields + QLatin1Char(')');
}

QString buildAskReplyMarker(const QString& id, const QString& outcome) {
    return QStringLiteral("[") + kReplyLabel + QStringLiteral("]: # (v1 id=") + id + QStringLiteral(" outcome=") +
           outcome + QLatin1Char(')');
}

QString withAskMarker(const QString& text, const QString& marker) {
    QString body = text;
    while (!body.isEmpty() && body.back().isSpace()) body.chop(1);
    return body + QStringLiteral("\n\n") + marker;
}

QString renderAskReply(const QString& askId, const QString& outcome, const QString& text) {
    return withAskMarker(text, buildAskReplyMarker(askId, outcome));
}

std::optional<AskMarker> parseAskMarker(const QString& text) {
    auto matches = markerPattern().globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        // The pattern accepts both labels, so the exact comparison keeps a reply from being read
        // as a question.
        if (match.captured(1) != kAskLabel) continue;
        const auto fields = parseFields(match.captured(2));
        if (!fields) continue;
        if (auto marker = markerFromFields(*fields)) return marker;
    }
    return std::nullopt;
}

std::optional<AskReplyMarker> parseAskReplyMarker(const QString& text) {
    auto matches = markerPattern().globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        if (match.captured(1) != kReplyLabel) continue;
        const auto fields = parseFields(match.captured(2));
        if (!fields) continue;
        const QString id = fields->value(QStringLiteral("id"));
        const QString outcome = fields->value(QStringLiteral("outcome"));
        if (!id.isEmpty() && !outcome.isEmpty()) return AskReplyMarker{id, outcome};
    }
    return std::nullopt;
}

std::optional<AskCardContent> parseAskCard(const QString& text) {
    const auto marker = parseAskMarker(text);
    if (!marker) return std::nullopt;
    const QString content = stripAskMarkers(text);

    AskCardContent card;
    card.marker = *marker;
    if (marker->lines) {
        const qsizetype n = *marker->lines;
        const QStringList lines = content.split(QLatin1Char('\n'));
        if (lines.size() < n + 4) return std::nullopt;
        if (!isBlank(lines[1]) || !isBlank(lines[n + 2])) return std::nullopt;
        card.title = lines[0].trimmed();
        card.lines = lines.mid(2, n);
        const QStringList rest = cutBlocks(lines.mid(n + 3).join(QLatin1Char('\n')));
        // The last block must be present but is not put in the card; a block before it is the
        // detail.
        if (rest.size() != 1 && rest.size() != 2) return std::nullopt;
        if (rest.size() == 2) card.detail = rest[0];
    } else {
        // Blank lines are the only guide here, so a body containing one splits into two blocks and
        // shifts or breaks the layout.
        const QStringList blocks = cutBlocks(content);
        if (blocks.size() != 3 && blocks.size() != 4) return std::nullopt;
        // Only the first line of the title block is kept.
        card.title = blocks[0].section(QLatin1Char('\n'), 0, 0);
        card.lines = blocks[1].split(QLatin1Char('\n'));
        if (blocks.size() == 4) card.detail = blocks[2];
    }
    if (marker->kind == AskKind::choice) card.options = optionsOf(card.lines);
    return card;
}

QString mintAskId() {
    static const SystemClock clock;
    return mintAskId(clock);
}

// Ids minted in the same millisecond differ only in the six random characters, which allow 32^6,
// about a billion, values.
QString mintAskId(const Clock& clock) { return crockfordTime(clock.nowMs()) + crockfordRandom(6); }

}  // namespace ostrel
