/*
 * Answers a readiness probe with a fixed reply, without reading the store or any other service
 * state.
 */
#include "service/routes/health_routes.h"

#include "app/framework/json/json.h"
#include "service/http/router.h"

namespace ostrel::service {

void registerHealthRoutes(Router& router) {
    router.add(Router::Method::Get, QStringLiteral("/healthz"), [](const ServiceRequest&) {
        return okReply(Json{{"status", "ok"}});
    });
}

}  // namespace ostrel::service
