/*
 * Tries the inline syntaxes at one position of a text run, in the order of the list: a check of
 * the first character, then the anchored pattern, then the handler that turns the match into
 * nodes. Handlers may look at the characters around the match and still answer with plain text,
 * which uses the match up all the same. The mention pattern is built for one message from its
 * fragments, while the other patterns are compiled once and shared. The href prefixes written here
 * are the ones the two predicates at the end test for.
 */
#include "app/core/text/inline_syntaxes.h"

#include "app/core/models/message.h"

#include <algorithm>

namespace ostrel {
namespace {

bool isAsciiAlnumBeforeSyntax(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

// At the start of the run this gives the null character, which passes for neither a letter nor a
// digit nor a punctuation mark, so a match there counts as standing free.
QChar charBeforeSyntaxMatch(const QString& run, qsizetype position) { return position > 0 ? run.at(position - 1) : QChar(); }

}  // namespace

// `position` must lie inside `run`, since its character is read before any syntax is tried.
std::optional<InlineSyntaxHit> matchInlineSyntaxAt(const QList<const InlineSyntax*>& syntaxes, const QString& run,
                                                   int position, QRegularExpression::MatchOptions options) {
    const QChar first = run.at(position);
    for (const InlineSyntax* syntax : syntaxes) {
        if (!syntax->mayStartWith(first)) continue;
        // The whole run is matched from an offset, not a cut-out piece, so captured positions stay
        // relative to `run` and handlers can look back. The anchor option keeps the pattern from
        // finding a hit further on.
        const QRegularExpressionMatch match =
            syntax->pattern().match(run, position, QRegularExpression::NormalMatch,
                                    options | QRegularExpression::AnchorAtOffsetMatchOption);
        // An empty match would consume nothing and leave the caller at the same position.
        if (!match.hasMatch() || match.capturedLength() == 0) continue;
        return InlineSyntaxHit{syntax->onMatch(run, match), int(match.capturedLength())};
    }
    return std::nullopt;
}

const QRegularExpression& RendererUrlAutolinkSyntax::sharedPattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"((?:https?|ftp):\/\/(?:[-_a-z0-9]+\.)*(?:[-a-z0-9]+\.[-a-z0-9]+)[^\s<]*[^\s<?!.,:*_~])"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    return pattern;
}

QString RendererUrlAutolinkSyntax::encodeFullUri(const QString& address) {
    // Characters legal anywhere in a URI stay; the rest become %XX of their UTF-8 bytes.
    return QString::fromLatin1(address.toUtf8().toPercentEncoding(QByteArrayLiteral("!#$&'()*+,/:;=?@")));
}

std::optional<QString> RendererUrlAutolinkSyntax::firstUrlIn(const QString& text) const {
    const QRegularExpressionMatch match = sharedPattern().match(text);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured();
}

// Has to accept every character the pattern can begin with, in either case, or matches would be
// lost before the pattern is tried.
bool RendererUrlAutolinkSyntax::mayStartWith(QChar c) const {
    const char16_t u = c.toLower().unicode();
    return u == u'h' || u == u'f';
}

QList<InlineNode> RendererUrlAutolinkSyntax::onMatch(const QString&, const QRegularExpressionMatch& match) const {
    const QString address = match.captured();
    return {InlineNode{address, encodeFullUri(address)}};
}

std::unique_ptr<MentionSyntax> MentionSyntax::forMessage(const Message& message) {
    QHash<QString, QString> hrefs;
    for (const Fragment& fragment : message.fragments) {
        const auto* mention = fragment.as<MentionFragment>();
        if (!mention) continue;
        const QString display = mention->display.value_or(QString());
        if (display.isEmpty()) continue;
        // Fragments with the same display name share one entry, and the last one's account wins.
        hrefs.insert(display, QStringLiteral("mention:") + mention->userId.value_or(QString()));
    }
    // With no names the pattern would be "@(?:)", which matches every bare "@".
    if (hrefs.isEmpty()) return nullptr;
    QStringList names = hrefs.keys();
    // Longest first, so "@Ann Lee" is tried before "@Ann"; equal lengths in a fixed order.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    // Escaping waits until after the sort, because added backslashes would change the lengths it
    // compares. The hash keeps the unescaped names, which is what a match is looked up by.
    for (QString& name : names) name = QRegularExpression::escape(name);
    QRegularExpression pattern(QStringLiteral("@(?:") + names.join(QLatin1Char('|')) + QLatin1Char(')'),
                               QRegularExpression::MultilineOption);
    return std::unique_ptr<MentionSyntax>(new MentionSyntax(std::move(pattern), std::move(hrefs)));
}

MentionSyntax::MentionSyntax(QRegularExpression pattern, QHash<QString, QString> hrefs)
    : m_pattern(std::move(pattern)), m_hrefs(std::move(hrefs)) {}

QList<InlineNode> MentionSyntax::onMatch(const QString& run, const QRegularExpressionMatch& match) const {
    const QString matched = match.captured();
    // An address such as "me@Ann" is never a mention.
    if (isAsciiAlnumBeforeSyntax(charBeforeSyntaxMatch(run, match.capturedStart()))) return {InlineNode::plain(matched)};
    const QString name = matched.mid(1);
    return {InlineNode{matched, m_hrefs.value(name, QStringLiteral("mention:") + name)}};
}

// The name is a letter and up to 19 more characters, and must end at a word boundary, so 21
// letters in a row do not match. Argument words are taken as long as they are known: "/new session
// now" matches "/new session".
const QRegularExpression& SlashCommandSyntax::pattern() const {
    static const QRegularExpression pattern(
        QStringLiteral(R"(/[a-z][a-z0-9-]{0,19}\b(?:[ \t]+(?:session|always|allow-once|allow-always)\b)*)"),
        QRegularExpression::MultilineOption);
    return pattern;
}

QList<InlineNode> SlashCommandSyntax::onMatch(const QString& run, const QRegularExpressionMatch& match) const {
    const QString matched = match.captured();
    // Paths, addresses, file names and quoted text keep their slashes unlinked.
    const QChar before = charBeforeSyntaxMatch(run, match.capturedStart());
    if (isAsciiAlnumBeforeSyntax(before) || QStringLiteral("/:.'\"`\\").contains(before)) {
        return {InlineNode::plain(matched)};
    }
    const qsizetype end = match.capturedEnd();
    // In "/usr/bin" the match "/usr" is followed by a slash and stays plain; at the second slash
    // the character before is "r", so "/bin" stays plain too.
    if (end < run.size() && run.at(end) == QLatin1Char('/')) return {InlineNode::plain(matched)};
    return {InlineNode{matched, QStringLiteral("command:") + matched}};
}

// The backticks lie outside the capture group, so the link shows the bare command while the full
// match, backticks included, is consumed. A capital letter or a fifth word makes the pattern fail
// and leaves the text to later syntaxes.
const QRegularExpression& BacktickCommandSyntax::pattern() const {
    static const QRegularExpression pattern(
        QStringLiteral(R"(`(/[a-z][a-z0-9-]{0,19}(?:\s+[a-z][a-z0-9-]{0,19}){0,3})`)"),
        QRegularExpression::MultilineOption);
    return pattern;
}

QList<InlineNode> BacktickCommandSyntax::onMatch(const QString&, const QRegularExpressionMatch& match) const {
    const QString command = match.captured(1);
    return {InlineNode{command, QStringLiteral("command:") + command}};
}

bool isMentionHref(const std::optional<QString>& href) {
    return href && href->startsWith(QLatin1String("mention:"));
}

bool isCommandHref(const QString& href) { return href.startsWith(QLatin1String("command:")); }

}  // namespace ostrel
