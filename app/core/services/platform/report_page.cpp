/*
 * Builds the link that opens the report page with its details in the query string. The reason and
 * target type are first turned into fixed words, then each value is percent-encoded and appended,
 * and the finished query is attached to the website's origin.
 */
#include "app/core/services/platform/report_page.h"

#include <QUrl>
#include <QUrlQuery>

namespace ostrel {

QString reportReasonName(ReportReason reason) {
    switch (reason) {
    case ReportReason::porn: return QStringLiteral("porn");
    case ReportReason::harassment: return QStringLiteral("harassment");
    case ReportReason::hate: return QStringLiteral("hate");
    case ReportReason::violence: return QStringLiteral("violence");
    case ReportReason::spam: return QStringLiteral("spam");
    case ReportReason::other: return QStringLiteral("other");
    }
    // Reached only by a value outside the enumerators, such as a cast integer; it is reported as
    // "other".
    return QStringLiteral("other");
}

QString reportTargetTypeName(ReportTargetType) { return QStringLiteral("user"); }

QString buildReportUrl(const QString& websiteOrigin, const std::optional<QString>& contextId,
                       const QString& languageCode, ReportReason reason, const QString& reportedUserId,
                       const std::optional<QString>& reporterId, const QString& targetId,
                       ReportTargetType targetType) {
    // Values go through percent-encoding of their own: QUrlQuery would leave "&", "=" and "+"
    // inside a value as they are, where the page would read them as separators or spaces.
    QUrlQuery query;
    // A value "a&b=c" is stored as "a%26b%3Dc", so it stays one value.
    const auto add = [&query](const QString& key, const QString& value) {
        query.addQueryItem(key, QString::fromUtf8(QUrl::toPercentEncoding(value)));
    };
    add(QStringLiteral("type"), reportTargetTypeName(targetType));
    add(QStringLiteral("target_id"), targetId);
    if (!reportedUserId.isEmpty()) add(QStringLiteral("reported_user"), reportedUserId);
    if (reporterId && !reporterId->isEmpty()) add(QStringLiteral("reporter"), *reporterId);
    if (contextId && !contextId->isEmpty()) add(QStringLiteral("context_id"), *contextId);
    add(QStringLiteral("reason"), reportReasonName(reason));
    if (!languageCode.isEmpty()) add(QStringLiteral("lang"), languageCode);

    QUrl url(websiteOrigin);
    // Replaces whatever path the origin already had.
    url.setPath(QStringLiteral("/ostrel/report"));
    url.setQuery(query);
    // The fully encoded form keeps the escapes made above; a decoded form could turn them back
    // into separators.
    return url.toString(QUrl::FullyEncoded);
}

}  // namespace ostrel
