/*
 * Reads the owner's text into commands and values and builds the reply texts, without touching the
 * connection. parseAgentCommand yields a kind and a raw argument; the runner tests that argument
 * with isResetArgument first, then reads it with parseTimeoutArgument or normalizeEffort, and
 * passes the outcome to a matching render function. Nothing is kept between calls except constant
 * lists and patterns built on first use. An empty list of supported efforts stands for the default
 * levels.
 */
#include "app/features/local_agents/logic/channel/agent_commands.h"

#include "app/l10n/app_localizations.h"

#include <QRegularExpression>

namespace ostrel {

namespace {

const QStringList& commandWords() {
    static const QStringList words{QStringLiteral("/help"),   QStringLiteral("/new"),     QStringLiteral("/model"),
                                   QStringLiteral("/effort"), QStringLiteral("/timeout"), QStringLiteral("/stop")};
    return words;
}

// `word` must be lower case and listed in commandWords(), because whatever is not matched above
// the last line becomes stop. A word added to that list needs a branch here too.
AgentCommandKind commandKindOf(const QString& word) {
    if (word == u"/help") return AgentCommandKind::help;
    if (word == u"/new") return AgentCommandKind::newChain;
    if (word == u"/model") return AgentCommandKind::model;
    if (word == u"/effort") return AgentCommandKind::effort;
    if (word == u"/timeout") return AgentCommandKind::timeout;
    return AgentCommandKind::stop;
}

// Returns a reference to either the static list or the argument itself, so `supported` must
// outlive the use of the result.
const QStringList& supportedOrDefaultEfforts(const QStringList& supported) {
    static const QStringList defaults = defaultEffortLevels();
    return supported.isEmpty() ? defaults : supported;
}

}  // namespace

QStringList defaultEffortLevels() {
    return {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"), QStringLiteral("xhigh"),
            QStringLiteral("max")};
}

// Only the command word is lower-cased; the argument keeps its case, with runs of blanks made
// single. "@helper /Model  Big   One" gives model with "Big One".
std::optional<AgentCommand> parseAgentCommand(const QString& text) {
    static const QRegularExpression kLeadingMentions(QStringLiteral(R"(^(?:@\S+\s+)+)"));
    static const QRegularExpression kBlanks(QStringLiteral(R"(\s+)"));
    QString rest = text.trimmed();
    // The pattern is anchored, so mentions later in the text stay in the argument. A mention needs
    // a blank after it: "@helper/help" is not split and stays an ordinary message.
    rest.remove(kLeadingMentions);
    rest = rest.trimmed();
    if (!rest.startsWith(u'/')) return std::nullopt;

    QStringList words = rest.split(kBlanks, Qt::SkipEmptyParts);
    // The leading slash guarantees at least one word, so takeFirst is valid; a lone "/" then fails
    // the lookup.
    const QString word = words.takeFirst().toLower();
    if (!commandWords().contains(word)) return std::nullopt;
    const QString joined = words.join(u' ').trimmed();
    const std::optional<QString> argument = joined.isEmpty() ? std::nullopt : std::optional<QString>(joined);

    const AgentCommandKind kind = commandKindOf(word);
    // "/new topic" or "/stop it" counts as an ordinary message, so the extra words are not lost.
    // "/help me" is still help, and its argument goes unused.
    if (argument && (kind == AgentCommandKind::newChain || kind == AgentCommandKind::stop)) return std::nullopt;
    return AgentCommand{kind, argument};
}

QString renderHelp(const std::optional<QString>& effort, const std::optional<QString>& model, bool offersNew,
                   std::optional<std::chrono::seconds> timeout, const QString& workdir, const AppLocalizations& texts) {
    const QString limit = timeout ? formatTurnTimeout(*timeout, texts)
                                  : formatTurnTimeout(kDefaultTurnTimeout, texts) + texts.localAgentDefaultSuffix();
    QStringList lines{texts.localAgentHelpIntro(), workdir, QString(), texts.localAgentHelpYouCanSay(), QString()};
    if (offersNew) lines << texts.localAgentHelpNew();
    lines << texts.localAgentHelpModel() << texts.localAgentHelpEffort() << texts.localAgentHelpTimeout()
          << texts.localAgentHelpStop() << texts.localAgentHelpHelp() << QString()
          << texts.localAgentHelpCurrent(model.value_or(texts.localAgentFollowsHostDefault()),
                                         effort.value_or(texts.localAgentFollowsHostDefault()), limit)
          << QString() << texts.localAgentHelpFooter();
    return lines.join(u'\n');
}

// The order of the tests matters: 600 gives 10 minutes, 45 gives seconds alone, and what remains,
// such as 90, has both parts, 1 minute and 30 seconds.
QString formatTurnTimeout(std::chrono::seconds d, const AppLocalizations& texts) {
    const qint64 s = d.count();
    if (s % 60 == 0) return texts.agentAskCardCountdownMinutes(s / 60);
    if (s < 60) return texts.agentAskCardCountdown(s);
    return texts.localAgentDurationMinutesSeconds(s / 60, s % 60);
}

bool isTimeoutInRange(std::chrono::seconds d) { return d >= kMinTurnTimeout && d <= kMaxTurnTimeout; }

// The whole text must match: "5" is 300 seconds, "90 s" is 90, and "1h" or "5 min please" is none.
// The allowed range is not judged here; that is left to isTimeoutInRange.
std::optional<std::chrono::seconds> parseTimeoutArgument(const QString& text) {
    static const QRegularExpression kTimeout(
        QStringLiteral("^(\\d{1,9})\\s*(m|min|mins|minute|minutes|minuto|minutos|分|分钟|分鐘|분|s|sec|secs|second|"
                       "seconds|segundo|segundos|秒|초)?$"),
        QRegularExpression::CaseInsensitiveOption);
    // A unit the pattern accepts but this list lacks is read as minutes, as is a missing unit, so
    // a new seconds unit has to go into both.
    static const QStringList kSecondUnits{
        QStringLiteral("s"),        QStringLiteral("sec"),     QStringLiteral("secs"),
        QStringLiteral("second"),   QStringLiteral("seconds"), QStringLiteral("segundo"),
        QStringLiteral("segundos"), QStringLiteral("秒"),      QStringLiteral("초")};
    const QRegularExpressionMatch match = kTimeout.match(text.trimmed());
    if (!match.hasMatch()) return std::nullopt;
    // At most nine digits were matched, so the conversion cannot overflow. Zero is then treated as
    // unreadable rather than as too short a limit.
    const qint64 number = match.captured(1).toLongLong();
    if (number == 0) return std::nullopt;
    if (kSecondUnits.contains(match.captured(2).toLower())) return std::chrono::seconds(number);
    return std::chrono::minutes(number);
}

// The trimmed argument has to equal one of the words; "reset now" is not a reset.
bool isResetArgument(const QString& text) {
    static const QStringList kResetWords{QStringLiteral("默认"),  QStringLiteral("默認"),    QStringLiteral("預设"),
                                         QStringLiteral("預設"),  QStringLiteral("default"), QStringLiteral("reset"),
                                         QStringLiteral("clear"), QStringLiteral("清除"),    QStringLiteral("取消")};
    return kResetWords.contains(text.trimmed());
}

std::optional<QString> normalizeEffort(const QString& raw, const QStringList& supported) {
    const QString wanted = raw.trimmed();
    for (const QString& level : supportedOrDefaultEfforts(supported)) {
        if (level.compare(wanted, Qt::CaseInsensitive) == 0) return level;
    }
    return std::nullopt;
}

// Gives at most four levels, in list order. The default set is cut to its first three, yet "xhigh"
// and "max" can still be typed, since normalizeEffort searches the full list. A host with six
// levels has its first four shown.
QStringList effortCardOptions(const QStringList& supported) {
    if (supported.isEmpty() || supported == defaultEffortLevels()) {
        return {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")};
    }
    if (supported.size() > 4) return supported.first(4);
    return supported;
}

QString renderTimeoutOutOfRange(std::chrono::seconds d, const AppLocalizations& texts) {
    const QString duration = formatTurnTimeout(d, texts);
    // Whatever is not below the minimum is called too long, hence the need for a range check
    // beforehand: 120 seconds is too short against 180, 2700 too long against 1800.
    if (d < kMinTurnTimeout)
        return texts.localAgentTimeoutTooShort(duration, formatTurnTimeout(kMinTurnTimeout, texts));
    return texts.localAgentTimeoutTooLong(duration, formatTurnTimeout(kMaxTurnTimeout, texts));
}

QString renderTimeoutRejected(const QString& argument, const AppLocalizations& texts) {
    return texts.localAgentTimeoutRejected(argument);
}

QString renderTimeoutSet(std::optional<std::chrono::seconds> d, const AppLocalizations& texts) {
    if (!d) return texts.localAgentTimeoutSetDefault(formatTurnTimeout(kDefaultTurnTimeout, texts));
    return texts.localAgentTimeoutSet(formatTurnTimeout(*d, texts));
}

QString renderEffortRejected(const QString& argument, const QStringList& supported, const AppLocalizations& texts) {
    // Names the levels that typing accepts, which can be more than the card offers: with no host
    // list it reads "low / medium / high / xhigh / max".
    return texts.localAgentEffortRejected(argument, supportedOrDefaultEfforts(supported).join(QStringLiteral(" / ")));
}

QString renderEffortSet(const std::optional<QString>& level, const AppLocalizations& texts) {
    if (!level) return texts.localAgentEffortSetDefault();
    QString text = texts.localAgentEffortSet(*level);
    // An exact comparison is enough for a typed "LOW", because normalizeEffort has already turned
    // it into the list's spelling.
    if (*level == u"low") text += texts.localAgentEffortSetLowNote();
    return text;
}

QString renderModelSet(const QString& model, const AppLocalizations& texts) { return texts.localAgentModelSet(model); }

QString renderModelRejected(const std::optional<QString>& detail, const std::optional<QString>& previousModel,
                            const AppLocalizations& texts) {
    // A trial turn may fail without saying why; "did not take: " with nothing after it reads broken.
    const QString said = detail.value_or(QString()).trimmed();
    const QString head = said.isEmpty() ? texts.localAgentModelRejected() : texts.localAgentModelRejectedDetail(said);
    const QString fallback = previousModel ? texts.localAgentModelRejectedFallbackModel(*previousModel)
                                           : texts.localAgentModelRejectedFallbackDefault();
    return head + u"\n\n" + fallback;
}

QString renderModelStatus(const std::optional<QString>& model, const AppLocalizations& texts) {
    const QString head = model ? texts.localAgentModelStatusSet(*model) : texts.localAgentModelStatusUnset();
    return head + u"\n\n" + texts.localAgentModelStatusHow();
}

QString renderStopped(qint64 queued, const AppLocalizations& texts) {
    // The count is mentioned only when something was queued; zero gets the plain text.
    return queued > 0 ? texts.localAgentStopDoneQueued(queued) : texts.localAgentStopDone();
}

QString renderStopUnsupported(const QString& hostName, const AppLocalizations& texts) {
    return texts.localAgentStopUnsupported(hostName);
}

QString renderNothingToStop(const AppLocalizations& texts) { return texts.localAgentStopNothing(); }

}  // namespace ostrel
