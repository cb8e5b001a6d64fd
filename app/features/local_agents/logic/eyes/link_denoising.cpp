/*
 * Thins out Markdown links in two passes. The first covers the whole text and gathers the distinct
 * targets behind each label, which settles the control labels; the second rewrites the text line
 * by line and keeps each link whole or cuts it to its label. The second pass needs the finished
 * label table, because a label's fifth target may come long after its first use.
 */
#include "app/features/local_agents/logic/eyes/link_denoising.h"

#include "app/features/local_agents/logic/eyes/readable_extraction.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace ostrel {

namespace {

// Distinct targets count, so a label repeated five times for one address stays below this limit.
constexpr qsizetype kControlLabelTargets = 5;

struct DenoiseLink {
    qsizetype start;
    qsizetype end;
    QString label;
    QString target;
};

}  // namespace

QString denoiseLinks(const QString& text) {
    if (text.isEmpty()) return text;
    QHash<QString, QSet<QString>> targetsByLabel;
    forEachMarkdownLink(text, [&](qsizetype, qsizetype, QStringView label, QStringView target) {
        const QString trimmed = label.trimmed().toString();
        if (!trimmed.isEmpty()) targetsByLabel[trimmed].insert(target.toString());
    });
    QSet<QString> controlLabels;
    for (auto it = targetsByLabel.cbegin(); it != targetsByLabel.cend(); ++it)
        if (it.value().size() >= kControlLabelTargets) controlLabels.insert(it.key());

    // Shared by all lines: the first link kept whole claims its target, and later ones to it
    // shrink to their label.
    QSet<QString> seenTargets;
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        QList<DenoiseLink> links;
        forEachMarkdownLink(line, [&](qsizetype start, qsizetype end, QStringView label, QStringView target) {
            links.append({start, end, label.trimmed().toString(), target.toString()});
        });
        if (links.isEmpty()) continue;
        QString out;
        qsizetype copied = 0;
        for (const DenoiseLink& link : links) {
            out += QStringView(line).mid(copied, link.start - copied);
            copied = link.end;
            if (link.target.isEmpty()) {
                out += QStringView(line).mid(link.start, link.end - link.start);
            } else if (links.size() >= 2 && controlLabels.contains(link.label)) {
                // The target is not marked as seen, since it was not shown; a later link to it can
                // still appear whole.
                out += link.label;
            } else if (seenTargets.contains(link.target)) {
                out += link.label;
            } else {
                seenTargets.insert(link.target);
                out += QStringView(line).mid(link.start, link.end - link.start);
            }
        }
        out += QStringView(line).mid(copied);
        line = out;
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace ostrel
