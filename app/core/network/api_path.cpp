/*
 * Encodes ids into single path segments and spots dot segments in finished URLs.
 */
#include "app/core/network/api_path.h"

#include <QUrl>

namespace ostrel {

QString encodePathSegment(QStringView segment) {
    // Dots are unreserved, so toPercentEncoding would leave these two unchanged.
    if (segment == u"." || segment == u"..") return QString(segment.size() == 1 ? "%2E" : "%2E%2E");
    return QString::fromLatin1(QUrl::toPercentEncoding(segment.toString()));
}

QString apiPath(std::initializer_list<QStringView> segments) {
    QString path;
    for (QStringView segment : segments) path += u'/' + encodePathSegment(segment);
    return path;
}

bool hasDotSegment(const QUrl& url) {
    for (const QString& encoded : url.path(QUrl::FullyEncoded).split(u'/')) {
        // Decoded only after the split, so "a%2F.." remains one segment and does not match.
        const QString segment = QUrl::fromPercentEncoding(encoded.toLatin1());
        if (segment == QLatin1String(".") || segment == QLatin1String("..")) return true;
    }
    return false;
}

}  // namespace ostrel
