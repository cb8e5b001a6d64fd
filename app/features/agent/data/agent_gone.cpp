/*
 * Tells "this agent is gone" from an ordinary failure by rethrowing the stored exception and
 * sorting it by type. An ApiException is judged by its own code and message, a TransportException
 * by the envelope in its response body; both verdicts come from saysNotFound.
 */
#include "app/features/agent/data/agent_gone.h"

#include "app/core/network/api_envelope.h"
#include "app/core/network/api_exception.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

bool saysNotFound(qint64 code, const QString& message) {
    // Either sign is enough: "Agent Not Found" under code 500 counts too.
    return code == 404 || message.contains(QLatin1String("not found"), Qt::CaseInsensitive);
}

}  // namespace

bool isAgentGoneAnswer(std::exception_ptr failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& error) {
        return saysNotFound(error.code(), error.message());
    } catch (const TransportException& error) {
        const std::optional<Json> body = parseJsonObject(error.responseBody());
        if (!body || !body->contains("code")) return false;
        return saysNotFound(envelopeCode(*body), jsonString(*body, "msg"));
    } catch (...) {
        return false;
    }
}

}  // namespace ostrel
