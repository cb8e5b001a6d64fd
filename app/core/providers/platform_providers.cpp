/*
 * Builds the audio player, the per-user file cache and the platform service that joins them. The
 * cache follows the signed-in user id, and the service follows the cache, so a change of user
 * rebuilds both while the player stays. Audio reaches the player through a resolver given to the
 * service: it passes a URL through the endpoints, then asks the cache for a local path.
 */
#include "app/core/providers/platform_providers.h"

#include "app/core/network/service_endpoints.h"
#include "app/core/network/session_tokens.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/core/services/files/http_file_cache.h"
#include "app/core/services/platform/audio_player.h"
#include "app/core/services/platform/platform_service.h"
#include "app/core/services/shell/shell_services.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/time/time_providers.h"

#include <QCryptographicHash>
#include <QDir>

namespace ostrel {

namespace {

/// The cached copy of an audio URL, through `cache`.
QCoro::Task<QString> cachedCopy(std::shared_ptr<FileCache> cache, QString url) {
    // Thrown inside the coroutine, so playing audio while signed out shows up as a failed task for
    // whoever awaits it.
    if (!cache) throw AppException(QStringLiteral("no file cache while signed out"));
    auto fetching = cache->localFileFor(url);
    QString path = co_await fetching;
    co_return path;
}

// The returned function owns copies of the cache pointer and the endpoints, and hands the cache on
// by value, so a download under way doesn't depend on the function staying alive.
AudioCacheResolve resolveThrough(std::shared_ptr<FileCache> cache, ServiceEndpoints endpoints) {
    return [cache, endpoints](QString url) { return cachedCopy(cache, endpoints.resolveFileUrl(url)); };
}

}  // namespace

const Provider<std::shared_ptr<AudioPlayer>> audioPlayerProvider{
    QStringLiteral("audioPlayerProvider"), [](Ref& ref) -> std::shared_ptr<AudioPlayer> {
        // Read, not watched: the player takes the scheduler once and isn't rebuilt on its account.
        return std::make_shared<QtAudioPlayer>(*ref.read(schedulerProvider));
    }};

const Provider<std::shared_ptr<ImagePicker>> imagePickerProvider{
    QStringLiteral("imagePickerProvider"),
    [](Ref&) { return std::shared_ptr<ImagePicker>(); }};

// The same id gives the same folder each time, so a user who signs in again gets the earlier
// folder. The name is the first 32 of the digest's 64 hex digits, which is 128 bits.
QString fileCacheFolderFor(const QString& userId) {
    // User ids come from the service: hashed, they can never shape the path.
    const QByteArray name = QCryptographicHash::hash(userId.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return QDir(AppPaths::cacheDir()).filePath(QStringLiteral("file_cache/") + QString::fromLatin1(name));
}

const Provider<std::shared_ptr<FileCache>> fileCacheProvider{
    QStringLiteral("fileCacheProvider"), [](Ref& ref) -> std::shared_ptr<FileCache> {
        const QString userId = *ref.watch(currentUserIdProvider);
        // Returning here leaves the user id as the only dependency while signed out.
        if (userId.isEmpty()) return nullptr;
        const std::shared_ptr<SessionTokens> tokens = *ref.watch(sessionTokensProvider);
        HttpFileCache::Options options;
        options.folder = fileCacheFolderFor(userId);
        options.scheduler = *ref.watch(schedulerProvider);
        options.serviceOrigin = ref.watch(serviceEndpointsProvider)->apiOrigin();
        // The cache holds the tokens weakly and asks for the access token at the time of use, so
        // it sees a renewed one. Once the tokens object is gone, the answer is no token.
        options.accessToken = [weak = std::weak_ptr<SessionTokens>(tokens)]() -> std::optional<QString> {
            const auto held = weak.lock();
            return held ? held->accessToken() : std::nullopt;
        };
        return std::make_shared<HttpFileCache>(std::move(options));
    }};

const Provider<std::shared_ptr<PlatformService>> platformServiceProvider{
    QStringLiteral("platformServiceProvider"), [](Ref& ref) -> std::shared_ptr<PlatformService> {
        ChannelPlatformService::Dependencies deps;
        deps.bus = *ref.watch(methodChannelBusProvider);
        deps.scheduler = *ref.watch(schedulerProvider);
        deps.player = *ref.watch(audioPlayerProvider);
        // The file cache may be null here; the service is still built, and only resolving an audio
        // URL fails.
        deps.audioCacheResolve = resolveThrough(*ref.watch(fileCacheProvider), *ref.watch(serviceEndpointsProvider));
        deps.imagePicker = *ref.watch(imagePickerProvider);
        return std::make_shared<ChannelPlatformService>(std::move(deps));
    }};

}  // namespace ostrel
