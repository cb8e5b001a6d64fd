#pragma once

// REST paths built from segments. Ids come from frames, links and other users, so each segment is
// percent-encoded on its own: an id holding "/", "?", "#" or ".." stays one segment and can never
// reach another route or add a query.
#include <QString>
#include <QStringView>
#include <QUrl>
#include <initializer_list>

namespace ostrel {

/// One path segment, percent-encoded: everything but RFC 3986's unreserved characters is encoded,
/// and a segment that is "." or ".." has its dots encoded too.
QString encodePathSegment(QStringView segment);

/// "/" + each segment encoded, joined by "/": apiPath({u"users", id, u"keys"}).
QString apiPath(std::initializer_list<QStringView> segments);

/// Whether `url`'s path holds a "." or ".." segment, percent-encoded or not. QUrl decodes "%2E"
/// and the HTTP layer resolves such segments before sending, so a request for such a URL would
/// reach another path: an id of dots cannot travel as a segment and must be refused.
bool hasDotSegment(const QUrl& url);

}  // namespace ostrel
