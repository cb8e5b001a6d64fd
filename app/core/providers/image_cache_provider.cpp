/*
 * Joins the signed-in user's file cache with a resolver that turns file URLs into service
 * addresses. Both inputs are watched, so a change in either one builds a new picture cache.
 */
#include "app/core/providers/image_cache_provider.h"

#include "app/core/network/service_endpoints.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/session_providers.h"
#include "app/core/services/files/file_cache.h"
#include "app/framework/widgets/image_cache.h"

namespace ostrel {

const Provider<std::shared_ptr<ImageCache>> imageCacheProvider{
    QStringLiteral("imageCacheProvider"), [](Ref& ref) -> std::shared_ptr<ImageCache> {
        const std::shared_ptr<FileCache> files = *ref.watch(fileCacheProvider);
        // Without a file cache the endpoints are not watched at all.
        if (!files) return nullptr;
        const ServiceEndpoints endpoints = *ref.watch(serviceEndpointsProvider);
        // The resolver holds its own copy of the endpoints, because the local is gone once this
        // builder returns.
        return std::make_shared<ImageCache>(files,
                                            [endpoints](const QString& url) { return endpoints.resolveFileUrl(url); });
    }};

}  // namespace ostrel
