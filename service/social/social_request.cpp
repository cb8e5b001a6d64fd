/*
 * Reads typed values from a request's JSON body and query string, and ends the request with an
 * HTTP error when one does not fit. The body readers go through bodyValue, which treats a missing
 * key and a JSON null alike, and then check the type themselves. A refusal is an exception, so the
 * lines after a failed check never run and the readers need no error result.
 */
#include "service/social/social_request.h"

#include "service/http/envelope.h"

namespace ostrel::service {

void refuseRequest(int status, qint64 code, const QString& msg) { throw HttpError(errorReply(status, msg, code)); }

namespace {

/// The value at `key` of the body's object, null when absent; HTTP 400 for a body that is no object.
const Json* bodyValue(const ServiceRequest& request, const char* key) {
    if (!request.json.is_object()) refuseRequest(400, 400, QStringLiteral("a JSON object is required"));
    const auto it = request.json.find(key);
    return it == request.json.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

std::optional<QString> optionalBodyText(const ServiceRequest& request, const char* key, qsizetype maxLength) {
    const Json* value = bodyValue(request, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) refuseRequest(400, 400, QStringLiteral("%1 must be a text").arg(QLatin1String(key)));
    const QString text = value->get<QString>();
    // size() counts UTF-16 units, so an emoji outside the basic plane takes two of the `maxLength`
    // places.
    if (text.size() > maxLength)
        refuseRequest(400, 400, QStringLiteral("%1 is longer than %2 characters").arg(QLatin1String(key)).arg(maxLength));
    return text;
}

QString requiredBodyText(const ServiceRequest& request, const char* key, qsizetype maxLength) {
    const std::optional<QString> text = optionalBodyText(request, key, maxLength);
    // Trimming serves the blank test only: "  Al " is returned with its spaces, and they count
    // towards the limit.
    if (!text || text->trimmed().isEmpty())
        refuseRequest(400, 400, QStringLiteral("%1 is required").arg(QLatin1String(key)));
    return *text;
}

std::optional<bool> optionalBodyBool(const ServiceRequest& request, const char* key) {
    // Has to come before bodyValue, which would refuse a null body with HTTP 400.
    if (request.json.is_null()) return std::nullopt;
    const Json* value = bodyValue(request, key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) refuseRequest(400, 400, QStringLiteral("%1 must be true or false").arg(QLatin1String(key)));
    return value->get<bool>();
}

// The result points into `request.json`, so it must not outlive the request.
const Json* optionalBodyObject(const ServiceRequest& request, const char* key) {
    const Json* value = bodyValue(request, key);
    if (value && !value->is_object()) refuseRequest(400, 400, QStringLiteral("%1 must be an object").arg(QLatin1String(key)));
    return value;
}

QVariant boundText(const QString& text) { return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text); }

int queryLimit(const ServiceRequest& request, const QString& name, int fallback, int max) {
    const std::optional<QString> text = request.queryValue(name);
    if (!text) return fallback;
    bool ok = false;
    const int value = text->toInt(&ok);
    // toInt also clears `ok` on overflow; with a `max` of 100, "0", "101" and "abc" are all
    // refused, while `fallback` is not checked.
    if (!ok || value < 1 || value > max) refuseRequest(400, 400, QStringLiteral("%1 must be 1 to %2").arg(name).arg(max));
    return value;
}

}  // namespace ostrel::service
