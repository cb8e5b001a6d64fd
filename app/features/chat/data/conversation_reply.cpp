/*
 * Picks the payload out of a service reply and turns a failed request into an exception carrying
 * the service's own code and text. The readers return references into the reply, so the reply has
 * to outlive what they return.
 */
#include "app/features/chat/data/conversation_reply.h"

#include "app/core/models/format_exception.h"
#include "app/core/network/api_exception.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

// Accepts the code as a number or as text, so 19001 and " 19001 " give the same result. An absent
// or unreadable code gives 0.
int codeOf(const Json& body) {
    const auto it = body.find("code");
    if (it == body.end()) return 0;
    if (it->is_number_integer()) return int(it->get<qint64>());
    const QString text = it->is_string() ? it->get<QString>() : QString::fromStdString(it->dump());
    bool ok = false;
    const int code = text.trimmed().toInt(&ok);
    return ok ? code : 0;
}

}  // namespace

const Json& replyData(const JsonValue& reply) {
    // Static, because the reference handed out must stay valid after the call.
    static const Json null;
    if (!reply.isObject()) return null;
    const auto it = reply->find("data");
    return it == reply->end() ? null : *it;
}

const Json& requireDataObject(const JsonValue& reply, std::string_view key) {
    const Json* object = jsonObject(replyData(reply), key);
    if (!object)
        throw FormatException(QStringLiteral("reply data has no object \"%1\"")
                                  .arg(QString::fromUtf8(key.data(), qsizetype(key.size()))));
    return *object;
}

void rethrowWithServiceMessage(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TransportException& transport) {
        if (transport.responseBody().isEmpty()) throw;
        const std::optional<Json> body = parseJsonObject(transport.responseBody());
        const std::optional<QString> message = body ? jsonOptString(*body, "msg") : std::nullopt;
        if (!message) throw;
        // Thrown only when there is a message to show; a missing code does not prevent it and
        // travels as 0.
        throw ApiException(codeOf(*body), *message);
    }
}

}  // namespace ostrel
