/*
 * Reads and edits a settings text in which lines such as "- report-interval: 30m" carry values and
 * the rest is prose. parse() keeps the lines as they are and interprets those that match
 * settingLinePattern(); render() joins them again. setValue() edits the lines and parses the
 * result, so the fields it returns come from the edited text. A known key with an unreadable value
 * becomes an issue and leaves its field unchanged. machineChannelSettingsTemplate() builds a
 * complete text with the default values.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_settings.h"

#include <QRegularExpression>
#include <limits>

namespace ostrel {

namespace {

// \s is any Unicode white space, as owners type ideographic spaces next to full-width colons.
const QRegularExpression& settingLinePattern() {
    // Group 1 is the key and group 2 the value, matched lazily so that trailing white space stays
    // outside it: "- Pipe-Max: 3 " gives "Pipe-Max" and "3". A bullet needs white space after it.
    // Prose such as "Note: text" matches too, so callers must still check the key.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(?:[-*]\\s+)?([A-Za-z][A-Za-z0-9-]*)\\s*[:\uFF1A]\\s*(.*?)\\s*$"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

QStringList splitSettingsLines(const QString& text) {
    // Splitting an empty text would give one empty line instead of none.
    if (text.isEmpty()) return {};
    // "\r\n" has to come first, or a Windows line end would count as two terminators and add an
    // empty line.
    static const QRegularExpression terminator(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(terminator);
    // A terminator ends the line before it; it does not open an empty last line.
    if (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) lines.removeLast();
    return lines;
}

// None means unreadable, which is not the same as off: parse() then reports an issue and keeps the
// field.
std::optional<bool> settingsWord(const QString& value) {
    static const QStringList onWords = {QStringLiteral("on"),         QStringLiteral("true"),
                                        QStringLiteral("yes"),        QStringLiteral("\u5F00"),
                                        QStringLiteral("\u5F00\u542F"), QStringLiteral("\u662F")};
    static const QStringList offWords = {QStringLiteral("off"),        QStringLiteral("false"),
                                         QStringLiteral("no"),         QStringLiteral("\u5173"),
                                         QStringLiteral("\u5173\u95ED"), QStringLiteral("\u5426")};
    const QString trimmed = value.trimmed();
    for (const QString& candidate : {trimmed.toLower(), trimmed}) {
        if (onWords.contains(candidate)) return true;
        if (offWords.contains(candidate)) return false;
    }
    return std::nullopt;
}

// Narrower than settingsWord(): "none" turns reports off, but "no" and "false" do not. Those go on
// to parseInterval(), fail there and become an issue.
bool isReportOffWord(const QString& value) {
    static const QStringList offWords = {QStringLiteral("off"), QStringLiteral("\u5173"),
                                         QStringLiteral("\u5173\u95ED"), QStringLiteral("none")};
    return offWords.contains(value.trimmed().toLower());
}

// Must stay in a form that settingLinePattern() matches, or a setting written here would not be
// read back.
QString settingsFileLine(const QString& key, const QString& value) { return QStringLiteral("- ") + key + QStringLiteral(": ") + value; }

}  // namespace

MachineChannelSettings MachineChannelSettings::parse(const QString& text) {
    MachineChannelSettings settings;
    settings.lines = splitSettingsLines(text);
    // An empty text counts as ending in a newline, so the first setting that setValue() adds to it
    // gets one.
    settings.trailingNewline = text.isEmpty() || text.endsWith(QLatin1Char('\n'));
    for (int index = 0; index < settings.lines.size(); ++index) {
        const QString& line = settings.lines.at(index);
        const QRegularExpressionMatch match = settingLinePattern().match(line);
        if (!match.hasMatch()) continue;
        const QString key = match.captured(1).toLower();
        const QString value = match.captured(2);
        // The index is zero-based into `lines`, and the text is the whole line, which
        // machineChannelSettingDefault() accepts as it is.
        auto addIssue = [&] { settings.issues.append({index, line}); };

        if (key == QLatin1String("remote-prompts") || key == QLatin1String("owner-messages") ||
            key == QLatin1String("remote-session")) {
            const std::optional<bool> on = settingsWord(value);
            if (!on) {
                addIssue();
                continue;
            }
            if (key == QLatin1String("remote-prompts"))
                settings.remotePrompts = *on;
            else if (key == QLatin1String("owner-messages"))
                settings.ownerMessages = *on;
            else
                settings.remoteSession = *on;
        } else if (key == QLatin1String("report-interval")) {
            // Tested before parseInterval(), which would reject these words as unreadable. Off is
            // stored as no interval at all.
            if (isReportOffWord(value)) {
                settings.reportInterval.reset();
            } else if (const std::optional<std::chrono::minutes> interval = parseInterval(value)) {
                settings.reportInterval = interval;
            } else {
                addIssue();
            }
        } else if (key == QLatin1String("pipe-create")) {
            if (const std::optional<bool> ask = parsePipeCreateAsk(value))
                settings.pipeCreateAsk = *ask;
            else
                addIssue();
        } else if (key == QLatin1String("pipe-max")) {
            bool ok = false;
            const int count = value.trimmed().toInt(&ok);
            // Values outside the range are reported, not clamped, so 0 or "3x" leaves pipeMax as
            // it was. A number too large for int fails through `ok`.
            if (ok && count >= 1 && count <= pipeMaxLimit)
                settings.pipeMax = count;
            else
                addIssue();
        }
    }
    return settings;
}

// Leaves this object unchanged and returns a new one. The value is not checked here: an unreadable
// one is written to the text and turns up in the result's issues.
MachineChannelSettings MachineChannelSettings::setValue(const QString& key, const QString& value) const {
    QStringList edited = lines;
    const QString wanted = key.toLower();
    bool found = false;
    for (QString& line : edited) {
        const QRegularExpressionMatch match = settingLinePattern().match(line);
        if (!match.hasMatch() || match.captured(1).toLower() != wanted) continue;
        // Bullet, spacing and the kind of colon are the owner's; only the value changes.
        line = line.left(match.capturedStart(2)) + value;
        found = true;
        break;
    }
    if (!found) {
        // Sets the new setting apart from the text above with a blank line, unless there is no
        // text or it already ends in one.
        if (!edited.isEmpty() && !edited.last().trimmed().isEmpty()) edited.append(QString());
        edited.append(settingsFileLine(key, value));
    }
    return parse(edited.join(QLatin1Char('\n')) + (trailingNewline ? QStringLiteral("\n") : QString()));
}

// Lines are joined with "\n" whatever terminator they had, so a text with "\r\n" comes back with
// plain newlines.
QString MachineChannelSettings::render() const {
    return lines.join(QLatin1Char('\n')) + (trailingNewline ? QStringLiteral("\n") : QString());
}

// A number without a unit means minutes: "90" and "90 min" give 90, "2h" gives 120. Signs and
// fractions do not match, so "-5" and "1.5h" are unreadable.
std::optional<std::chrono::minutes> parseInterval(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*([0-9]+)\\s*(m|min|mins|minute|minutes|\u5206|\u5206\u949F|h|hr|hrs|hour|hours|"
                       "\u5C0F\u65F6|\u6642\u9593)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 number = match.captured(1).toLongLong(&ok);
    // Beyond this an interval no longer fits a timer in milliseconds; such a value is unreadable.
    constexpr qint64 largestHours = std::numeric_limits<qint64>::max() / 3'600'000;
    // `ok` is false when the digits overflow 64 bits. The hour limit applies to minutes as well,
    // which keeps one check for both units and leaves room for the multiplication by 60 below.
    if (!ok || number <= 0 || number > largestHours) return std::nullopt;
    const QString unit = match.captured(2).toLower();
    // No minute unit begins with "h", so the first letter covers "h", "hr", "hrs", "hour" and
    // "hours".
    const bool hours = unit.startsWith(QLatin1Char('h')) || unit == QStringLiteral("\u5C0F\u65F6") ||
                       unit == QStringLiteral("\u6642\u9593");
    return std::chrono::minutes(hours ? number * 60 : number);
}

// True means ask, false means allow and none means unreadable, so a caller must test the optional
// before the bool inside it.
std::optional<bool> parsePipeCreateAsk(const QString& text) {
    const QString word = text.trimmed().toLower();
    if (word == QLatin1String("ask") || word == QStringLiteral("\u8BE2\u95EE") || word == QStringLiteral("\u8A62\u554F") ||
        word == QStringLiteral("\u95EE"))
        return true;
    if (word == QLatin1String("allow") || word == QStringLiteral("\u5141\u8BB8") || word == QStringLiteral("\u5141\u8A31"))
        return false;
    return std::nullopt;
}

// Empty when the line is no setting or its key is unknown. The values repeat those in
// machineChannelSettingsTemplate(), so a changed default has to be changed in both.
QString machineChannelSettingDefault(const QString& line) {
    const QRegularExpressionMatch match = settingLinePattern().match(line);
    if (!match.hasMatch()) return {};
    const QString key = match.captured(1).toLower();
    if (key == QLatin1String("remote-prompts") || key == QLatin1String("owner-messages") ||
        key == QLatin1String("remote-session"))
        return QStringLiteral("on");
    if (key == QLatin1String("report-interval")) return renderInterval();
    if (key == QLatin1String("pipe-create")) return QStringLiteral("ask");
    if (key == QLatin1String("pipe-max")) return QString::number(MachineChannelSettings::defaultPipeMax);
    return {};
}

// Written in a form that parseInterval() reads back to the same number of minutes.
QString renderInterval() {
    return QString::number(MachineChannelSettings::defaultReportInterval.count()) + QLatin1Char('m');
}

// The setting lines must use keys and values that parse() knows. The copy's texts go through the
// same parser, so a line in them that starts with a known key and a colon would be read as a
// setting too.
QString machineChannelSettingsTemplate(const MachineChannelSettingsCopy& copy) {
    const QStringList lines = {
        QStringLiteral("# ") + copy.title(),
        QString(),
        copy.intro(),
        QString(),
        QStringLiteral("## ") + copy.remoteHeading(),
        QString(),
        copy.remoteBody(),
        QString(),
        settingsFileLine(QStringLiteral("remote-prompts"), QStringLiteral("on")),
        QString(),
        QStringLiteral("## ") + copy.inboundTitle(),
        QString(),
        copy.inboundBody(),
        QString(),
        settingsFileLine(QStringLiteral("owner-messages"), QStringLiteral("on")),
        QString(),
        QStringLiteral("## ") + copy.intervalHeading(),
        QString(),
        copy.intervalBody(),
        QString(),
        settingsFileLine(QStringLiteral("report-interval"), renderInterval()),
        QString(),
        QStringLiteral("## ") + copy.orchestrationHeading(),
        QString(),
        copy.orchestrationBody(),
        QString(),
        settingsFileLine(QStringLiteral("pipe-create"), QStringLiteral("ask")),
        settingsFileLine(QStringLiteral("pipe-max"), QString::number(MachineChannelSettings::defaultPipeMax)),
        settingsFileLine(QStringLiteral("remote-session"), QStringLiteral("on")),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace ostrel
