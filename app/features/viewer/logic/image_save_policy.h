#pragma once

// Saving an image from a conversation by the "imageSave.policy" preference: into the album (the
// "Ostrel" folder in the user's Pictures folder), into the downloads folder, or both.
#include "app/framework/errors/app_exception.h"

#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class DownloadsNotifier;
class Preferences;
class ProviderContainer;
class StickerSuggestionNotifier;

enum class ImageSavePolicy { album, downloads, both };
enum class ImageSaveOutcome { album, downloads, both };

class AlbumAccessDeniedException : public AppException {
public:
    AlbumAccessDeniedException() : AppException(QStringLiteral("the Pictures folder cannot be written")) {}
};

/// "downloads" and "both" exactly; anything else, or nothing, is the album.
ImageSavePolicy readImageSavePolicy(const Preferences* prefs);

/// The album's folder, created when missing; throws AlbumAccessDeniedException when it cannot be
/// created or written. There is nothing to ask for here: access means the folder is writable.
QString ensureAlbumFolder(const QString& picturesDir);

struct ImageSaveDeps {
    DownloadsNotifier* downloads = nullptr;
    /// The user's Pictures folder.
    QString picturesDir;
    /// The image's file in the image disk cache, fetched when needed.
    std::function<QCoro::Task<QString>(QString url)> cachedFile;
    /// Offered the image saved to the album alone (a download offers its own); may be null.
    StickerSuggestionNotifier* stickerSuggestion = nullptr;
};

/// The application's own: its downloads, the user's Pictures folder, the image disk cache and
/// the sticker suggestion.
ImageSaveDeps imageSaveDepsOf(ProviderContainer& container);

/// Saves by `policy`; access to the album is checked before anything is fetched.
QCoro::Task<ImageSaveOutcome> saveImagePerPolicy(ImageSavePolicy policy, ImageSaveDeps deps, QString fileName,
                                                 QString url);

}  // namespace ostrel
