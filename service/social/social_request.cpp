#include "service/social/social_request.h"

#include "service/http/envelope.h"

namespace ostrel::service {

void refuseRequest(int status, qint64 code, const QString& msg) { throw HttpError(errorReply(status, msg, code)); }

std::optional<QString> optionalBodyText(const ServiceRequest& request, const char* key, qsizetype maxLength) {
    if (!request.json.is_object()) refuseRequest(400, 400, QStringLiteral("a JSON object is required"));
    const auto it = request.json.find(key);
    if (it == request.json.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) refuseRequest(400, 400, QStringLiteral("%1 must be a text").arg(QLatin1String(key)));
    const QString text = it->get<QString>();
    if (text.size() > maxLength)
        refuseRequest(400, 400, QStringLiteral("%1 is longer than %2 characters").arg(QLatin1String(key)).arg(maxLength));
    return text;
}

QString requiredBodyText(const ServiceRequest& request, const char* key, qsizetype maxLength) {
    const std::optional<QString> text = optionalBodyText(request, key, maxLength);
    if (!text || text->trimmed().isEmpty())
        refuseRequest(400, 400, QStringLiteral("%1 is required").arg(QLatin1String(key)));
    return *text;
}

QVariant boundText(const QString& text) { return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text); }

int queryLimit(const ServiceRequest& request, const QString& name, int fallback, int max) {
    const std::optional<QString> text = request.queryValue(name);
    if (!text) return fallback;
    bool ok = false;
    const int value = text->toInt(&ok);
    if (!ok || value < 1 || value > max) refuseRequest(400, 400, QStringLiteral("%1 must be 1 to %2").arg(name).arg(max));
    return value;
}

}  // namespace ostrel::service
