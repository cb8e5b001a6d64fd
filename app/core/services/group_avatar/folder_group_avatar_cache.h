#pragma once

// The group avatar cache over a versioned folder in the application's cache folder: member
// profiles from the REST client, member pictures from the file cache, one composition at a time
// per picture.
#include "app/core/services/group_avatar/group_avatar_cache.h"

#include <memory>

namespace ostrel {

class ApiClient;
class FileCache;

class FolderGroupAvatarCache final : public GroupAvatarCache {
public:
    /// Pictures longer than this are not fetched.
    static constexpr qint64 maxMemberPictureBytes = 16LL * 1024 * 1024;
    /// Pictures are decoded at most this large on their shorter side (a cell is at most 150 px).
    static constexpr int maxDecodedShortSidePx = 300;

    /// `files` may be null (nobody signed in): members with a picture then show "?".
    FolderGroupAvatarCache(std::shared_ptr<ApiClient> api, std::shared_ptr<FileCache> files);
    ~FolderGroupAvatarCache() override;

    /// The cache folder: AppPaths::cacheDir() + "/group_avatars_v14".
    static QString folderPath();
    /// Where a production picture lives whose composition lacked a member's profile or picture:
    /// it serves this object only, and the next object composes it again.
    static QString degradedFolderPath();

    std::optional<QString> readyFile(const QString& conversationId, Brightness brightness) const override;
    QCoro::Task<std::optional<QString>> existingFile(const QString& conversationId, Brightness brightness) override;
    QCoro::Task<std::optional<QString>> existingMinimalFile(const QString& conversationId, Brightness brightness) override;
    QCoro::Task<std::optional<QString>> ensure(const QString& conversationId, const QStringList& memberUserIds,
                                               Brightness brightness, bool overflow) override;
    QCoro::Task<std::optional<QString>> ensureMinimal(const QString& conversationId,
                                                      const QList<MinimalAvatarTile>& tiles, Brightness brightness,
                                                      bool overflow) override;

    /// The fingerprint a minimal picture's file name carries: member ids and colours, and the
    /// overflow flag; names are not part of it.
    static int toneFingerprint(const QList<MinimalAvatarTile>& tiles, bool overflow);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace ostrel
