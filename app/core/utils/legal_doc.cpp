/*
 * Joins the trimmed origin, a language segment, a fixed path and the document's slug into one
 * address. Codes are compared exactly, including case, and an unlisted language simply adds no
 * segment.
 */
#include "app/core/utils/legal_doc.h"

#include <QRegularExpression>

namespace ostrel {

namespace {
QString langSegment(const QString& language, const QString& script) {
    if (language == QLatin1String("zh"))
        return script == QLatin1String("Hant") ? QStringLiteral("/zh-tw") : QStringLiteral("/zh");
    if (language == QLatin1String("ja") || language == QLatin1String("es") || language == QLatin1String("ko"))
        return QLatin1Char('/') + language;
    return QString();
}

QString slug(LegalDoc doc) {
    switch (doc) {
    case LegalDoc::terms: return QStringLiteral("terms");
    case LegalDoc::agentTerms: return QStringLiteral("agent-terms");
    case LegalDoc::privacy: return QStringLiteral("privacy");
    }
    // Reached just for a value outside the enumerators, such as one cast from an integer.
    return QStringLiteral("terms");
}
}  // namespace

QString legalDocUrl(LegalDoc doc, const QString& languageCode, const QString& scriptCode, const QString& websiteOrigin) {
    static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
    QString origin = websiteOrigin;
    // The path pieces bring their own leading slash, so one left on the origin would be doubled.
    origin.remove(trailingSlashes);
    return origin + langSegment(languageCode, scriptCode) + QStringLiteral("/ostrel/legal/") + slug(doc);
}

}  // namespace ostrel
