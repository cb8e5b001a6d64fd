/*
 * Works on the patch file's text in memory and then writes the result to disk. The text is cut
 * into lines with "\r\n" turned into "\n", marked blocks are dropped, and the rest is joined
 * again, with a new block at the end when one is wanted. The text functions keep no state.
 */
#include "app/core/services/local_agent/dsh_patch_file.h"

#include "app/framework/io/atomic_file.h"

#include <QStringList>

namespace ostrel {

namespace {

QString dshTrimEnd(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].isSpace()) --end;
    return text.left(end);
}

// Forgives white space after the marker but not before it, so an indented marker counts as
// ordinary text.
bool dshIsMarker(const QString& line, const QString& marker) { return dshTrimEnd(line) == marker; }

QStringList dshLines(const QString& text) {
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return normalised.split(u'\n');
}

/// The lines outside any block; a start marker without its end drops everything after it.
QStringList dshKeptLines(const QString& text) {
    QStringList kept;
    bool skipping = false;
    for (const QString& line : dshLines(text)) {
        if (skipping) {
            // A second start marker inside an open block is skipped like other content, so two
            // starts and one end make a single block.
            if (dshIsMarker(line, kDshBlockEnd)) skipping = false;
            continue;
        }
        if (dshIsMarker(line, kDshBlockStart)) {
            skipping = true;
            continue;
        }
        kept.append(line);
    }
    // The split leaves an empty last piece for a final line end; it is not a line of its own.
    if (!kept.isEmpty() && kept.last().isEmpty()) kept.removeLast();
    return kept;
}

QString dshStripped(const QString& text) {
    const QStringList kept = dshKeptLines(text);
    return kept.isEmpty() ? QString() : kept.join(u'\n') + u'\n';
}

}  // namespace

QString dshMcpPatchYaml(const QString& endpoint, const QString& token) {
    // Both values go in unquoted, so they must be plain YAML scalars, as the relay's loopback URL
    // and hexadecimal token are.
    return QStringLiteral("- insert:\n"
                          "    - id: mcp-ostrel\n"
                          "      name: '@deepseek-ai/dsh-mcp-client'\n"
                          "      config:\n"
                          "        serverName: ostrel\n"
                          "        transport: streamable-http\n"
                          "        url: ") +
           endpoint +
           QStringLiteral("\n"
                          "        headers:\n"
                          "          Authorization: Bearer ") +
           token + QStringLiteral("\n        failOnStartupError: false\n");
}

int dshOstrelBlockCount(const QString& text) {
    int count = 0;
    for (const QString& line : dshLines(text))
        if (dshIsMarker(line, kDshBlockStart)) ++count;
    return count;
}

QString dshPatchWithOstrelBlock(const QString& text, const QString& yaml) {
    QStringList rest;
    for (const QString& line : dshKeptLines(text))
        if (line.trimmed() != u"[]") rest.append(line);
    const QString head = rest.join(u'\n').trimmed();
    return (head.isEmpty() ? QString() : head + u'\n') + kDshBlockStart + u'\n' + dshTrimEnd(yaml) + u'\n' +
           kDshBlockEnd + u'\n';
}

QString dshPatchWithoutOstrelBlock(const QString& text) {
    // Without a start marker the text comes back byte for byte, "\r\n" included.
    if (dshOstrelBlockCount(text) == 0) return text;
    const QString stripped = dshStripped(text);
    for (const QString& line : dshKeptLines(text)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith(u'#')) return stripped;
    }
    // Comments alone parse as null, not as a list, so "# mine" becomes "# mine" followed by "[]".
    const QString remaining = dshTrimEnd(stripped);
    return remaining.isEmpty() ? QStringLiteral("[]\n") : remaining + QStringLiteral("\n[]\n");
}

bool dshWritePatchFile(const QString& path, const QString& text) {
    return writeFileAtomically(path, text.toUtf8(), nullptr, 0600);
}

}  // namespace ostrel
