/*
 * Scans text from left to right for http(s) addresses, trims closing punctuation off each and
 * returns the first one that the caller's test takes.
 */
#include "app/core/text/link_candidates.h"

#include <QRegularExpression>

namespace ostrel {

std::optional<QString> firstLinkCandidate(const QString& text, const std::function<bool(const QString&)>& accept) {
    static const QRegularExpression candidate(QStringLiteral("https?://[A-Za-z0-9\\-._~:/?#@!$&*+,;=%]+"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QString trailing = QString::fromUtf8(".,!?:;*。，！？：；、…）」』】〉》");
    for (auto matches = candidate.globalMatch(text); matches.hasNext();) {
        QString url = matches.next().captured();
        while (!url.isEmpty() && trailing.contains(url.back())) url.chop(1);
        if (accept && accept(url)) return url;
    }
    return std::nullopt;
}

}  // namespace ostrel
