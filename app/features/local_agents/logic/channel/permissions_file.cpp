/*
 * Turns the text of the grant file into a set of keys and back. The renderer writes its bullets in
 * the form the parser accepts, so trimmed, non-empty keys without backticks or line breaks survive
 * the round trip. Neither function touches the disk.
 */
#include "app/features/local_agents/logic/channel/permissions_file.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace ostrel {

namespace {

// No line here may be a bullet with nothing but one backticked word, or the parser would read it
// as a grant.
const QStringList& permissionsHeaderLines() {
    static const QStringList lines = {
        QStringLiteral("# Allow list"),
        QString(),
        QStringLiteral("Each line below is a category of command you have allowed this agent to run"),
        QStringLiteral("without asking again."),
        QString(),
        QStringLiteral("- **Deleting a line revokes that grant**, effective immediately, no restart."),
        QStringLiteral("- The key is \"tool + the command's first word\", so `Bash:npm` covers every"),
        QStringLiteral("  `npm …` command."),
        QStringLiteral("- Commands containing shell metacharacters (`;` `&` `|` `>` backtick `$`"),
        QStringLiteral("  parentheses) never appear here — those can only ever be approved one at a"),
        QStringLiteral("  time."),
        QStringLiteral("- This file lives in the project and **goes into git**. Do not commit grants"),
        QStringLiteral("  that belong only to your own machine."),
    };
    return lines;
}

}  // namespace

QSet<QString> parsePermissionsFile(const QString& text) {
    // A grant line is the key alone: header prose that merely mentions `Bash:npm` mid-sentence
    // must never become a grant.
    static const QRegularExpression grantLine(QStringLiteral("^\\s*[-*]\\s*`([^`]+)`\\s*$"));
    static const QRegularExpression breaks(QStringLiteral("\\r\\n|\\r|\\n"));
    QSet<QString> grants;
    for (const QString& line : text.split(breaks)) {
        const QRegularExpressionMatch match = grantLine.match(line);
        // "- `Bash:npm`" gives the key Bash:npm; a bullet with other words around the backticks
        // does not match.
        if (!match.hasMatch()) continue;
        const QString key = match.captured(1).trimmed();
        // A key of blanks alone matches the pattern and is dropped here after trimming.
        if (!key.isEmpty()) grants.insert(key);
    }
    return grants;
}

QString renderPermissionsFile(const QSet<QString>& grants) {
    QString header = permissionsHeaderLines().join(QLatin1Char('\n'));
    while (!header.isEmpty() && header.back().isSpace()) header.chop(1);
    QStringList lines = {header, QString()};
    if (grants.isEmpty()) {
        lines << QStringLiteral("_(No standing grants yet.)_");
    } else {
        // A QSet has no stable order; sorting gives the same grants the same text.
        QStringList sorted(grants.cbegin(), grants.cend());
        std::sort(sorted.begin(), sorted.end());
        for (const QString& key : sorted) lines << QStringLiteral("- `") + key + QLatin1Char('`');
    }
    // The empty last item makes the join end in a line break.
    lines << QString();
    return lines.join(QLatin1Char('\n'));
}

}  // namespace ostrel
