/*
 * Copies a Qt request into a value that stands on its own and looks up its headers and query
 * items.
 */
#include "service/http/service_request.h"

namespace ostrel::service {

ServiceRequest ServiceRequest::fromQt(const QHttpServerRequest& request) {
    ServiceRequest copy;
    copy.method = request.method();
    copy.path = request.url().path(QUrl::FullyDecoded);
    copy.query = request.query();
    copy.headers = request.headers();
    copy.body = request.body();
    return copy;
}

QByteArray ServiceRequest::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

std::optional<QString> ServiceRequest::queryValue(const QString& name) const {
    // Tells an absent item from an empty one: "?q=" gives an empty string for "q", not nullopt.
    if (!query.hasQueryItem(name)) return std::nullopt;
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

}  // namespace ostrel::service
