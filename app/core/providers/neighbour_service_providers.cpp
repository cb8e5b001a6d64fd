/*
 * Declares three services as providers whose builders use nothing from the container and return an
 * empty pointer, so reading one before an override is installed gives null instead of an error,
 * and no change elsewhere rebuilds it.
 */
#include "app/core/providers/neighbour_service_providers.h"

#include "app/core/services/push/push_services.h"
#include "app/core/services/web/web_services.h"

namespace ostrel {

const Provider<std::shared_ptr<WebviewAuthCookie>> webviewAuthCookieProvider{
    QStringLiteral("webviewAuthCookieProvider"), [](Ref&) { return std::shared_ptr<WebviewAuthCookie>(); }};

const Provider<std::shared_ptr<GlimletRuntimeRegistry>> glimletRuntimeRegistryProvider{
    QStringLiteral("glimletRuntimeRegistryProvider"), [](Ref&) { return std::shared_ptr<GlimletRuntimeRegistry>(); }};

const Provider<std::shared_ptr<PushDispatcher>> pushDispatcherProvider{
    QStringLiteral("pushDispatcherProvider"), [](Ref&) { return std::shared_ptr<PushDispatcher>(); }};

}  // namespace ostrel
