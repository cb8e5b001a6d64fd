/*
 * Keeps one wallpaper entry per conversation in a published map, mirrored as a JSON preference,
 * with image copies in a directory. Setting a wallpaper derives the palette on a worker, writes
 * the file, then publishes and persists an entry naming it. Changing the follow flag or removing
 * an entry touches only the map and the preference. Files are deleted by the sweep alone, which
 * keeps what the current map names, so the stored entries have to be in the state before it runs.
 */
#include "app/features/chat/logic/chat_wallpaper_notifier.h"

#include "app/features/chat/logic/wallpaper_palette.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/json/json.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/scheduler.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <qcoro/qcorofuture.h>
#include <unistd.h>
#include <variant>

namespace ostrel {

namespace {

// Marks a copy that is still being written: storeFile appends it, and the sweep deletes names
// ending in it.
const QString kTempSuffix = QStringLiteral(".tmp");

// Derivation runs on a worker; its failure travels back as a value so the UI thread can rethrow
// the original exception type.
using DeriveOutcome = std::variant<WallpaperDerived, std::exception_ptr>;

DeriveOutcome deriveOutcome(const QByteArray& bytes) {
    try {
        return deriveFromImageBytes(bytes);
    } catch (...) {
        return std::current_exception();
    }
}

// readInitial looks only at "byConversation"; "version" and "global" are written but not read back
// here.
Json recordOf(const WallpaperMap& map) {
    Json byConversation = Json::object();
    for (const auto& [id, entry] : map) byConversation[id.toStdString()] = entry.toJson();
    Json record = Json::object();
    record["version"] = 1;
    record["global"] = nullptr;
    record["byConversation"] = std::move(byConversation);
    return record;
}

}  // namespace

QString wallpaperFileExtension(const std::optional<QString>& pickedName) {
    static const QString fallback = QStringLiteral(".img");
    if (!pickedName) return fallback;
    const qsizetype dot = pickedName->lastIndexOf(QLatin1Char('.'));
    // A dot position of -1 (no dot) or 0 (".png") fails the first test, a trailing dot the second.
    // "Photo.JPEG" has its dot at 5 and gives ".jpeg", 6 characters and kept; "a.sketch" gives 7
    // characters and so ".img".
    if (dot <= 0 || dot == pickedName->size() - 1) return fallback;
    const QString extension = pickedName->mid(dot).toLower();
    return extension.size() <= 6 ? extension : fallback;
}

ChatWallpaperNotifier::ChatWallpaperNotifier(Ref ref) : Notifier(std::move(ref)) {}

ChatWallpaperNotifier::ChatWallpaperNotifier(Ref ref, WallpaperMap initial, QString dirPath, Preferences* preferences)
    : Notifier(std::move(ref), std::move(initial)), m_dirPath(std::move(dirPath)), m_preferences(preferences) {}

std::unique_ptr<ChatWallpaperNotifier> ChatWallpaperNotifier::createAtStartup(Ref ref, Preferences& preferences,
                                                                              Scheduler& scheduler) {
    auto notifier = std::make_unique<ChatWallpaperNotifier>(std::move(ref), readInitial(preferences), resolveDirPath(),
                                                            &preferences);
    // Moving the unique_ptr out to the caller does not move the object, so this pointer stays
    // valid for the delayed sweep as long as the notifier lives.
    ChatWallpaperNotifier* raw = notifier.get();
    scheduler.singleShot(orphanSweepDelay, raw, [raw] { raw->gcOrphanFiles(); });
    return notifier;
}

QString ChatWallpaperNotifier::resolveDirPath() { return AppPaths::supportDir() + QStringLiteral("/wallpapers"); }

WallpaperMap ChatWallpaperNotifier::readInitial(const Preferences& preferences) {
    const std::optional<QString> stored = preferences.getString(prefsKey);
    if (!stored || stored->isEmpty()) return {};
    const std::optional<Json> record = parseJsonObject(stored->toUtf8());
    if (!record) return {};
    const Json* byConversation = jsonObject(*record, "byConversation");
    if (!byConversation) return {};
    WallpaperMap map;
    for (const auto& [id, value] : byConversation->items()) {
        std::optional<WallpaperEntry> entry = WallpaperEntry::fromJson(value);
        // One unreadable entry means the record cannot be trusted as a whole.
        if (!entry) return {};
        map = map.with(QString::fromStdString(id), std::move(*entry));
    }
    return map;
}

// Entries hold only a file name, so the path follows whatever directory this instance was given.
QString ChatWallpaperNotifier::imagePathOf(const WallpaperEntry& entry) const {
    return QDir(m_dirPath).filePath(entry.image);
}

QCoro::Task<void> ChatWallpaperNotifier::setWallpaper(QString conversationId, QByteArray bytes,
                                                      std::optional<QString> pickedName) {
    // Checked before any work is queued; exactly 20971520 bytes still pass.
    if (bytes.size() > maxImageBytes) throw WallpaperImageException(QStringLiteral("Wallpaper image too large"));
    const AliveToken alive = aliveToken();
    QFuture<DeriveOutcome> deriving = QtConcurrent::run(&deriveOutcome, bytes);
    DeriveOutcome outcome = co_await deriving;
    // Comes before the alive check and uses no member, so the caller learns of a bad image even if
    // the notifier has gone meanwhile.
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
    // The notifier may have been destroyed during the wait, and everything below uses its members.
    if (!alive) co_return;

    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
    const QString fileName = QString::fromLatin1(digest) + wallpaperFileExtension(pickedName);
    // Written before the entry exists, so a throw leaves state and preference unchanged. There is
    // no co_await from here to the publish, so a sweep on this thread cannot run while the file is
    // still unnamed.
    storeFile(fileName, bytes);

    // Found again after the wait: the entry may have changed meanwhile.
    const WallpaperEntry* previous = state().find(conversationId);
    WallpaperEntry entry;
    entry.image = fileName;
    entry.sourceName = pickedName.value_or(QString());
    // A replacement picture keeps the conversation's follow choice; a first one starts with it on.
    // `previous` points into the current state and must not be used after the publish below.
    entry.follow = previous ? previous->follow : true;
    entry.variant = WallpaperEntry::defaultVariant;
    entry.derived = std::get<WallpaperDerived>(std::move(outcome));
    publishAndPersist(state().with(conversationId, std::move(entry)));
}

// Writes to a temporary name and renames at the end, so the final name does not appear on a
// half-written image. A failure part-way may leave the temporary file, which the sweep collects.
void ChatWallpaperNotifier::storeFile(const QString& fileName, const QByteArray& bytes) const {
    if (m_dirPath.isEmpty()) throw AppException(QStringLiteral("No wallpaper directory"));
    if (!ensurePrivateDir(m_dirPath)) {
        throw AppException(QStringLiteral("Could not create the wallpaper directory %1").arg(m_dirPath));
    }
    const QString finalPath = QDir(m_dirPath).filePath(fileName);
    // The name contains the hash of the bytes, so an existing file already stands for this
    // content. This happens when two conversations use the same picture with the same extension.
    if (QFileInfo::exists(finalPath)) return;

    const QString tempPath = finalPath + kTempSuffix;
    QFile temp(tempPath);
    if (!temp.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw AppException(QStringLiteral("Could not write %1: %2").arg(tempPath, temp.errorString()));
    }
    // Restricted to the owner before any image bytes go in.
    temp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The order matters: flush() hands Qt's buffer to the descriptor, and only then can fsync push
    // it to the disk. A short write skips both.
    const bool written = temp.write(bytes) == bytes.size() && temp.flush() && ::fsync(temp.handle()) == 0;
    // Saved first because close() can reset the error string.
    const QString writeError = temp.errorString();
    temp.close();
    if (!written) {
        throw AppException(QStringLiteral("Could not write %1: %2").arg(tempPath, writeError));
    }
    if (!QFile::rename(tempPath, finalPath)) {
        throw AppException(QStringLiteral("Could not rename %1 to %2").arg(tempPath, fileName));
    }
}

void ChatWallpaperNotifier::setFollow(const QString& conversationId, bool follow) {
    const WallpaperEntry* entry = state().find(conversationId);
    // Without an entry there is nothing to follow, and an unchanged flag would only cause a
    // needless publish and preference write.
    if (!entry || entry->follow == follow) return;
    publishAndPersist(state().with(conversationId, entry->copyWith({.follow = follow})));
}

// The file is left alone because another conversation's entry may name the same one.
void ChatWallpaperNotifier::remove(const QString& conversationId) {
    if (!state().find(conversationId)) return;
    publishAndPersist(state().without(conversationId));
}

void ChatWallpaperNotifier::gcOrphanFiles() {
    const QDir dir(m_dirPath);
    // An empty path would make QDir stand for the working directory, and the loop below would then
    // delete files there.
    if (m_dirPath.isEmpty() || !dir.exists()) return;
    QSet<QString> kept;
    // Entries sharing an image collapse to one name in the set, so a file stays while at least one
    // entry names it.
    for (const auto& item : state()) kept.insert(item.second.image);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (name.endsWith(kTempSuffix) || !kept.contains(name)) {
            // A file that will not go now is retried at the next start.
            QFile::remove(dir.filePath(name));
        }
    }
}

// The record is built from state() because `next` has been moved from by then. Without
// preferences, as in the provider's default instance, the change lives in memory only.
void ChatWallpaperNotifier::publishAndPersist(WallpaperMap next) {
    setState(std::move(next));
    if (m_preferences) m_preferences->setString(prefsKey, dumpJsonString(recordOf(state())));
}

}  // namespace ostrel
