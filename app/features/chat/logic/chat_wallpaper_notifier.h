#pragma once

#include "app/features/chat/data/wallpaper_entry.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Preferences;
class Scheduler;

/// The file extension a wallpaper copy gets from the name the user picked: the last "." and
/// what follows, lower-cased, when that is at most 6 characters and neither starts the name nor
/// ends it; ".img" otherwise.
QString wallpaperFileExtension(const std::optional<QString>& pickedName);

/// Per-conversation wallpapers: the entries (kept in the device-wide preference
/// "chat_wallpapers") and the image copies in the wallpaper directory, each named by the SHA-1 of
/// its bytes so equal images share one file. Entries are published before they are persisted.
class ChatWallpaperNotifier : public Notifier<WallpaperMap> {
    Q_OBJECT

public:
    static inline const QString prefsKey = QStringLiteral("chat_wallpapers");
    /// How long after start-up unreferenced files are swept.
    static constexpr std::chrono::seconds orphanSweepDelay{10};
    /// The largest picture accepted, in bytes: pickers check the file's size before reading it.
    static constexpr qint64 maxImageBytes = 20 * 1024 * 1024;

    /// The provider's default: no directory, no entries, nothing persisted.
    explicit ChatWallpaperNotifier(Ref ref = {});
    ChatWallpaperNotifier(Ref ref, WallpaperMap initial, QString dirPath, Preferences* preferences);

    /// The start-up instance: the stored entries, the wallpaper directory, and one orphan sweep
    /// `orphanSweepDelay` later.
    static std::unique_ptr<ChatWallpaperNotifier> createAtStartup(Ref ref, Preferences& preferences,
                                                                  Scheduler& scheduler);

    /// The application support directory + "/wallpapers".
    static QString resolveDirPath();
    /// The entries stored in `preferences`; empty when the record is missing or any part of it
    /// is unreadable.
    static WallpaperMap readInitial(const Preferences& preferences);

    const QString& dirPath() const { return m_dirPath; }
    QString imagePathOf(const WallpaperEntry& entry) const;

    /// Derives the palette (off the UI thread), stores the image and the conversation's entry,
    /// and persists. Throws WallpaperImageException when the bytes are no usable image or more than
    /// `maxImageBytes`, and
    /// AppException when the file cannot be written; nothing changes then.
    QCoro::Task<void> setWallpaper(QString conversationId, QByteArray bytes, std::optional<QString> pickedName);
    void setFollow(const QString& conversationId, bool follow);
    /// Drops the entry; its file stays until the next orphan sweep.
    void remove(const QString& conversationId);
    /// Deletes the wallpaper directory's files that no entry names, and temporary files.
    void gcOrphanFiles();

private:
    /// Writes the image unless a file of that name exists; throws AppException on failure.
    void storeFile(const QString& fileName, const QByteArray& bytes) const;
    void publishAndPersist(WallpaperMap next);

    QString m_dirPath;
    QPointer<Preferences> m_preferences;
};

inline const NotifierProvider<ChatWallpaperNotifier> chatWallpaperProvider{
    QStringLiteral("chatWallpaperProvider"), [](Ref& ref) { return std::make_unique<ChatWallpaperNotifier>(ref); }};

}  // namespace ostrel
