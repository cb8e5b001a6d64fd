/*
 * Serves composed group pictures from a cache folder and composes those that are absent. A call
 * consults the in-memory entries first; failing that, one composition per key looks for the file
 * on disk, gathers the member cells, has the composer paint and encode them, writes the file,
 * updates the entry and only then wakes its waiters. The coroutines hold State through a shared
 * pointer, so a composition can outlive the cache object that began it. The entries have no lock:
 * worker threads only decode pictures and write files and do not touch State, so the cache has to
 * be used from one thread.
 */
#include "app/core/services/group_avatar/folder_group_avatar_cache.h"

#include "app/core/network/api_client.h"
#include "app/core/network/api_envelope.h"
#include "app/core/network/api_path.h"
#include "app/core/services/files/file_cache.h"
#include "app/core/services/group_avatar/group_avatar_composer.h"
#include "app/core/theme/minimal_avatar_colors.h"
#include "app/core/utils/display_name.h"
#include "app/core/utils/route_ids.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/shared_completion.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/json/json.h"
#include "app/framework/logging/logger.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/widgets/picture_scaling.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ostrel {

namespace {

const Logger groupAvatarLog(QStringLiteral("group_avatar"));

using GroupAvatarCompletion = SharedCompletion<std::optional<QString>>;

QString groupAvatarBrightnessName(Brightness brightness) {
    return brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// Key of a production picture, such as "g1|dark". The minimal picture appends "|minimal", so both
// kinds live in one hash without meeting.
QString groupAvatarKey(const QString& groupId, Brightness brightness) {
    return groupId + u'|' + groupAvatarBrightnessName(brightness);
}

QString groupAvatarMinimalKey(const QString& groupId, Brightness brightness) {
    return groupAvatarKey(groupId, brightness) + QStringLiteral("|minimal");
}

QString groupAvatarFileName(const QString& groupId, Brightness brightness) {
    return groupId + u'_' + groupAvatarBrightnessName(brightness) + QStringLiteral(".png");
}

// Stops before the fingerprint, so that a folder scan can find a group's minimal pictures whatever
// their colours. For group "g1" in dark it is "g1_dark_m", which the production name "g1_dark.png"
// does not start with.
QString groupAvatarMinimalPrefix(const QString& groupId, Brightness brightness) {
    return groupId + u'_' + groupAvatarBrightnessName(brightness) + QStringLiteral("_m");
}

QString groupAvatarMinimalFileName(const QString& groupId, Brightness brightness, int toneFp) {
    return groupAvatarMinimalPrefix(groupId, brightness) + QString::number(toneFp) + QStringLiteral(".png");
}

// The fingerprint of a minimal file name of this group and brightness. Only digits may follow
// the prefix: ids may hold "_", so another group's names can start with this group's prefix.
std::optional<int> minimalFingerprintOf(const QString& fileName, const QString& prefix) {
    if (!fileName.startsWith(prefix) || !fileName.endsWith(QStringLiteral(".png"))) return std::nullopt;
    // The 4 is the length of ".png". With "g1_dark_m123.png" and the prefix "g1_dark_m" the length
    // is 16 - 9 - 4 = 3, which leaves "123". The length cannot be negative, because the prefix
    // ends in "_m" and so cannot overlap the suffix.
    const QStringView digits = QStringView(fileName).mid(prefix.size(), fileName.size() - prefix.size() - 4);
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    // Digits alone are not enough: a number above 2147483647 does not fit an int and makes the
    // name count as foreign.
    bool ok = false;
    const int value = digits.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

QString ensureGroupAvatarFolder(const QString& folder) {
    if (!ensurePrivateDir(folder)) throw AppException(QStringLiteral("cannot create folder ") + folder);
    return folder;
}

// Runs on a worker thread.
QString writeGroupAvatarFileNow(const QString& path, const QByteArray& bytes) {
    // The error text is handed back as the result, with an empty string for success, so that the
    // awaiting coroutine can throw it on its own side.
    QString error;
    return writeFileAtomically(path, bytes, &error, 0644) ? QString() : error;
}

// Path and bytes are taken by value because the coroutine suspends while the worker still needs
// them. A failed write surfaces as an AppException at the caller's co_await.
QCoro::Task<void> writeGroupAvatarFile(QString path, QByteArray bytes) {
    QFuture<QString> writing = QtConcurrent::run(&writeGroupAvatarFileNow, path, bytes);
    const QString error = co_await writing;
    if (!error.isEmpty()) throw AppException(error);
}

struct DecodedMemberPicture {
    QImage image;
    QString failure;
};

// Runs on a worker thread. QImageReader's allocation limit (process-wide) refuses a picture too
// large to allocate; a picture is read at most twice the cell's size on its shorter side, which
// lets decoders that scale while decoding (JPEG) skip most of a large photo.
DecodedMemberPicture decodeGroupAvatarPicture(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // The size is read from the header before decoding and before any rotation the file asks for.
    // A quarter turn swaps width and height but leaves the shorter side the same, so the limit
    // holds either way.
    const QSize natural = reader.size();
    const int shorter = std::min(natural.width(), natural.height());
    QSize target;
    if (natural.isValid() && shorter > FolderGroupAvatarCache::maxDecodedShortSidePx) {
        // A 4000x3000 photo gives 300 / 3000 = 0.1 and a target of 400x300. A picture whose
        // shorter side is 300 or less, or whose size the reader cannot tell, leaves the target
        // unset.
        const double factor = double(FolderGroupAvatarCache::maxDecodedShortSidePx) / shorter;
        target = QSize(std::max(1, int(std::lround(natural.width() * factor))),
                       std::max(1, int(std::lround(natural.height() * factor))));
    }
    QImage image = readPictureAt(reader, target);
    if (image.isNull()) return {{}, reader.errorString()};
    return {std::move(image), {}};
}

// Returns the first user-visible character, which may span several UTF-16 units: "e" followed by a
// combining accent yields both units. The text must not be empty, since the fallback reads its
// first unit; fetchMemberCell() checks that beforehand.
QString firstGraphemeClusterOf(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator, at least a surrogate pair is kept whole: two units for a character
    // outside the basic plane, otherwise one.
    if (U_FAILURE(status) || !clusters) return text.left(text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1);
    // This constructor aliases the QString's buffer instead of copying it, so the text has to stay
    // alive and unchanged while the iterator is in use. Both sides count UTF-16 units, so the
    // boundary can be used directly as a QString length.
    const icu::UnicodeString unicode(false, reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size()));
    clusters->setText(unicode);
    const int32_t end = clusters->following(0);
    return text.left(end == icu::BreakIterator::DONE ? text.size() : end);
}

QString groupAvatarDisplayName(const Json& profile) {
    for (const char* key : {"nickname", "name", "username"}) {
        // The first key that yields a value decides, even when sanitizing leaves nothing of it;
        // the later keys are then not tried. Callers must therefore cope with an empty name.
        if (const std::optional<QString> value = jsonOptString(profile, key)) return sanitizeDisplayName(*value);
    }
    return {};
}

QCoro::Task<Json> fetchGroupAvatarProfile(std::shared_ptr<ApiClient> api, QString memberId) {
    auto fetching = api->get(apiPath({u"users", memberId}));
    const JsonValue answer = co_await std::move(fetching);
    co_return requireEnvelopeData(*answer, u"profile");
}

struct MemberCellOutcome {
    MemberCellSource cell;
    /// The member's profile or picture could not be had: the cell shows "?" in its place.
    bool missing = false;
};

}  // namespace

struct FolderGroupAvatarCache::State {
    enum class Status { generating, ready, failed };
    // `pending` is set only while generating and `file` only when ready. `toneFp` belongs to
    // minimal pictures and stays empty for production ones. The store methods replace the whole
    // entry, which drops its reference to the completion.
    struct Entry {
        Status status = Status::generating;
        QString file;
        std::shared_ptr<GroupAvatarCompletion> pending;
        std::optional<int> toneFp;
    };

    std::shared_ptr<ApiClient> api;
    std::shared_ptr<FileCache> files;
    QHash<QString, Entry> entries;

    void storeReady(const QString& key, const QString& file, std::optional<int> toneFp = std::nullopt) {
        entries.insert(key, Entry{Status::ready, file, nullptr, toneFp});
    }
    void storeFailed(const QString& key, std::optional<int> toneFp = std::nullopt) {
        entries.insert(key, Entry{Status::failed, {}, nullptr, toneFp});
    }
    // A disk lookup never replaces a composition under way: its waiters hold the entry's pending.
    void storeFound(const QString& key, const QString& file, std::optional<int> toneFp = std::nullopt) {
        const auto entry = entries.constFind(key);
        // Only a composition under way is protected. A failed entry is replaced, so a file found
        // on disk makes a key usable again after an earlier failure.
        if (entry != entries.constEnd() && entry->status == Status::generating) return;
        storeReady(key, file, toneFp);
    }
};

namespace {

using GroupAvatarState = FolderGroupAvatarCache::State;

// Yields one member's cell: the picture if there is one, else the first letter of the name. Every
// failure inside the try is logged and turned into a "?" cell with `missing` set, so one
// unreachable member does not fail the whole composition.
QCoro::Task<MemberCellOutcome> fetchMemberCell(std::shared_ptr<GroupAvatarState> state, QString memberId,
                                               GroupAvatarPalette palette) {
    try {
        auto fetching = fetchGroupAvatarProfile(state->api, memberId);
        const Json profile = co_await std::move(fetching);
        const QString name = groupAvatarDisplayName(profile);
        const QString letter = name.isEmpty() ? QStringLiteral("?") : firstGraphemeClusterOf(name);
        const QString avatarUrl = jsonString(profile, "avatar_url");
        if (avatarUrl.isEmpty())
            co_return MemberCellOutcome{MemberCellSource::ofLetter(letter, palette.cellBackground, palette.cellForeground)};
        // Thrown only to reach the handler below: the member has a picture that cannot be had, so
        // the cell becomes "?" and counts as missing. Members without a picture have already
        // returned their letter and need no file cache.
        if (!state->files) throw AppException(QStringLiteral("no file cache while nobody is signed in"));
        // A local reference keeps the file cache alive across the download.
        const std::shared_ptr<FileCache> files = state->files;
        auto downloading =
            files->localFileFor(state->api->endpoints().resolveFileUrl(avatarUrl), FolderGroupAvatarCache::maxMemberPictureBytes);
        const QString path = co_await std::move(downloading);
        QFuture<DecodedMemberPicture> decoding = QtConcurrent::run(&decodeGroupAvatarPicture, path);
        DecodedMemberPicture decoded = co_await decoding;
        if (decoded.image.isNull()) throw AppException(QStringLiteral("the picture cannot be decoded: ") + decoded.failure);
        co_return MemberCellOutcome{MemberCellSource::ofImage(std::move(decoded.image))};
    } catch (...) {
        groupAvatarLog.w(QStringLiteral("GroupAvatarCache: member ") + memberId + QStringLiteral(" avatar fetch failed"),
                         std::current_exception());
    }
    co_return MemberCellOutcome{MemberCellSource::ofLetter(QStringLiteral("?"), palette.cellBackground, palette.cellForeground),
                                true};
}

// The minimal counterpart of fetchMemberCell(): it needs only the name, and a failed request gives
// "?" rather than an exception, so the loop that awaits these tasks keeps one letter per tile.
QCoro::Task<QString> fetchMemberInitial(std::shared_ptr<GroupAvatarState> state, QString memberId) {
    try {
        auto fetching = fetchGroupAvatarProfile(state->api, memberId);
        const Json profile = co_await std::move(fetching);
        co_return minimalMonogramGlyph(groupAvatarDisplayName(profile));
    } catch (...) {
        groupAvatarLog.w(QStringLiteral("GroupAvatarCache: member ") + memberId + QStringLiteral(" name fetch failed"),
                         std::current_exception());
    }
    co_return QStringLiteral("?");
}

// The fourth quarter of three members is filled; more members than cells end in "…".
void appendGroupAvatarFiller(QList<MemberCellSource>& cells, qsizetype members, bool overflow,
                             const GroupAvatarPalette& palette) {
    // Overflow wins over the blank: three members with overflow give three cells and "…", three
    // without give three cells and a blank, and both fill the 2x2 layout. The composer draws at
    // most nine cells, so "…" shows only when no more than eight members come before it.
    if (overflow)
        cells.push_back(MemberCellSource::overflow(palette.cellBackground, palette.cellForeground));
    else if (members == 3)
        cells.push_back(MemberCellSource::blank(palette.cellBackground));
}

// Composes or finds the production picture and settles its entry. The parameters are values or
// shared pointers because the coroutine runs on after its caller's arguments are gone. Both
// outcomes end in resolve(), without which the callers waiting on `done` would hang.
QCoro::Task<void> generateProduction(std::shared_ptr<GroupAvatarState> state, std::shared_ptr<GroupAvatarCompletion> done,
                                     QString groupId, QStringList memberIds, Brightness brightness, bool overflow) {
    const QString key = groupAvatarKey(groupId, brightness);
    std::optional<QString> result;
    try {
        const QString folder = ensureGroupAvatarFolder(FolderGroupAvatarCache::folderPath());
        const QString path = folder + u'/' + groupAvatarFileName(groupId, brightness);
        // An existing file is taken as it is, whatever the member list or overflow flag now says:
        // neither is part of the production name.
        if (QFileInfo::exists(path)) {
            result = path;
        } else {
            const GroupAvatarPalette palette = GroupAvatarPalette::of(brightness);
            std::vector<QCoro::Task<MemberCellOutcome>> fetches;
            fetches.reserve(size_t(memberIds.size()));
            // QCoro tasks start running when they are created, so this loop sets all the requests
            // going at once. The next loop awaits them in member order, so the cells keep that
            // order whichever answer arrives first.
            for (const QString& memberId : memberIds) fetches.push_back(fetchMemberCell(state, memberId, palette));
            QList<MemberCellSource> cells;
            bool missing = false;
            for (QCoro::Task<MemberCellOutcome>& fetch : fetches) {
                MemberCellOutcome outcome = co_await std::move(fetch);
                missing = missing || outcome.missing;
                cells.push_back(std::move(outcome.cell));
            }
            fetches.clear();
            appendGroupAvatarFiller(cells, memberIds.size(), overflow, palette);
            auto composing = composeGroupAvatarPng(palette.tile, std::move(cells));
            const QByteArray bytes = co_await std::move(composing);
            // A picture with a "?" for a member who could not be fetched would otherwise stand for
            // good: it serves this object from the private folder, and a later one tries again.
            const QString target =
                missing ? ensureGroupAvatarFolder(FolderGroupAvatarCache::degradedFolderPath()) + u'/' +
                              groupAvatarFileName(groupId, brightness)
                        : path;
            auto writing = writeGroupAvatarFile(target, bytes);
            co_await std::move(writing);
            result = target;
        }
        // The entry is settled before the waiters are resolved, so a waiter that calls readyFile()
        // on waking finds the file.
        state->storeReady(key, *result);
    } catch (...) {
        groupAvatarLog.w(QStringLiteral("GroupAvatarCache.ensure(") + groupId + QStringLiteral(") failed"),
                         std::current_exception());
        // The failure is remembered: ensure() answers nothing for this key from now on without
        // another attempt, until existingFile() finds a file.
        state->storeFailed(key);
        // The path may already have been assigned when the exception came, and waiters must not
        // receive it after a failure.
        result.reset();
    }
    done->resolve(result);
}

// The minimal form of generateProduction(). Its file name carries the tone fingerprint, so changed
// members, colours or overflow lead to a new file instead of reusing the old one.
QCoro::Task<void> generateMinimal(std::shared_ptr<GroupAvatarState> state, std::shared_ptr<GroupAvatarCompletion> done,
                                  QString groupId, QList<MinimalAvatarTile> tiles, Brightness brightness, bool overflow,
                                  int toneFp) {
    const QString key = groupAvatarMinimalKey(groupId, brightness);
    std::optional<QString> result;
    try {
        const QString folder = ensureGroupAvatarFolder(FolderGroupAvatarCache::folderPath());
        const QString name = groupAvatarMinimalFileName(groupId, brightness, toneFp);
        const QString path = folder + u'/' + name;
        if (!QFileInfo::exists(path)) {
            const GroupAvatarPalette palette = GroupAvatarPalette::of(brightness);
            std::vector<QCoro::Task<QString>> fetches;
            fetches.reserve(size_t(tiles.size()));
            for (const MinimalAvatarTile& tile : tiles) fetches.push_back(fetchMemberInitial(state, tile.userId));
            QList<MemberCellSource> cells;
            for (qsizetype i = 0; i < tiles.size(); ++i) {
                // Letter i is paired with the colours of tile i, so `fetches` and `tiles` have to
                // keep the same length and order.
                const QString letter = co_await std::move(fetches[size_t(i)]);
                cells.push_back(MemberCellSource::ofLetter(letter, tiles[i].background, tiles[i].foreground));
            }
            fetches.clear();
            appendGroupAvatarFiller(cells, tiles.size(), overflow, palette);
            auto composing = composeGroupAvatarPng(palette.tile, std::move(cells));
            const QByteArray bytes = co_await std::move(composing);
            auto writing = writeGroupAvatarFile(path, bytes);
            co_await std::move(writing);

            // Pictures with other fingerprints are removed only after the new one is written, so a
            // failed composition leaves the previous picture on disk. The prefix includes the
            // brightness, so the other brightness keeps its file.
            const QString prefix = groupAvatarMinimalPrefix(groupId, brightness);
            const QDir dir(folder);
            for (const QString& other : dir.entryList(QDir::Files | QDir::Hidden, QDir::Unsorted)) {
                // This tests whether a fingerprint was recognised, not its value: a fingerprint of
                // 0 counts as well.
                if (other != name && minimalFingerprintOf(other, prefix)) QFile::remove(dir.filePath(other));
            }
        }
        state->storeReady(key, path, toneFp);
        result = path;
    } catch (...) {
        groupAvatarLog.w(QStringLiteral("GroupAvatarCache.ensureMinimal(") + groupId + QStringLiteral(") failed"),
                         std::current_exception());
        // The failure is tied to these colours: ensureMinimal() gives up for the same fingerprint
        // but composes again for a different one.
        state->storeFailed(key, toneFp);
    }
    done->resolve(result);
}

// Holds the completion by value, so it outlives the entry, which is replaced when the composition
// ends, before the waiters are resolved.
QCoro::Task<std::optional<QString>> waitForGroupAvatar(std::shared_ptr<GroupAvatarCompletion> pending) {
    auto waiting = pending->wait();
    co_return co_await waiting;
}

}  // namespace

FolderGroupAvatarCache::FolderGroupAvatarCache(std::shared_ptr<ApiClient> api, std::shared_ptr<FileCache> files)
    : m_state(std::make_shared<State>()) {
    m_state->api = std::move(api);
    m_state->files = std::move(files);
}

FolderGroupAvatarCache::~FolderGroupAvatarCache() = default;

// Production files are reused on their name alone. A change to how pictures are drawn therefore
// needs a new folder name, or the old pictures stay in use.
QString FolderGroupAvatarCache::folderPath() { return AppPaths::cacheDir() + QStringLiteral("/group_avatars_v14"); }

// existingFile() does not look here, so such a picture is reached only through the entry of the
// object that composed it.
QString FolderGroupAvatarCache::degradedFolderPath() { return AppPaths::privateTempSubdir(QStringLiteral("group_avatars")); }

int FolderGroupAvatarCache::toneFingerprint(const QList<MinimalAvatarTile>& tiles, bool overflow) {
    QStringList parts;
    parts.reserve(tiles.size());
    for (const MinimalAvatarTile& tile : tiles) {
        // One tile with a black background and white foreground for user "u1", without overflow,
        // hashes "u1:4278190080:4294967295|false|g2". Tiles are joined in the order given, so
        // reordering the members changes the input too.
        parts.push_back(tile.userId + u':' + QString::number(tile.background.rgba()) + u':' +
                        QString::number(tile.foreground.rgba()));
    }
    // The result is part of a file name that later runs read back, so the hash has to stay the
    // same between runs. Changing the text of the last part gives pictures new names and so has
    // them composed again.
    return MinimalAvatarColors::stableHash(parts.join(u',') + u'|' + (overflow ? QStringLiteral("true") : QStringLiteral("false")) +
                                           QStringLiteral("|g2"));
}

std::optional<QString> FolderGroupAvatarCache::readyFile(const QString& conversationId, Brightness brightness) const {
    const auto entry = m_state->entries.constFind(groupAvatarKey(conversationId, brightness));
    if (entry == m_state->entries.constEnd() || entry->status != State::Status::ready) return std::nullopt;
    return entry->file;
}

// Looks on disk only and composes nothing. A hit is recorded as ready, so readyFile() and ensure()
// can then answer from memory, unless a composition for the key is under way.
QCoro::Task<std::optional<QString>> FolderGroupAvatarCache::existingFile(const QString& conversationId,
                                                                         Brightness brightness) {
    if (!isValidChatId(conversationId)) co_return std::nullopt;
    const QString path = folderPath() + u'/' + groupAvatarFileName(conversationId, brightness);
    if (!QFileInfo(path).isFile()) co_return std::nullopt;
    m_state->storeFound(groupAvatarKey(conversationId, brightness), path);
    co_return path;
}

// Returns the first minimal picture found for the group and brightness, even if its colours are
// out of date. The fingerprint from its name is stored with it, so ensureMinimal() accepts the
// entry only when the wanted colours match and otherwise composes anew.
QCoro::Task<std::optional<QString>> FolderGroupAvatarCache::existingMinimalFile(const QString& conversationId,
                                                                                Brightness brightness) {
    if (!isValidChatId(conversationId)) co_return std::nullopt;
    const QDir dir(folderPath());
    if (!dir.exists()) co_return std::nullopt;
    const QString prefix = groupAvatarMinimalPrefix(conversationId, brightness);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Unsorted)) {
        const std::optional<int> toneFp = minimalFingerprintOf(name, prefix);
        if (!toneFp) continue;
        const QString path = dir.filePath(name);
        m_state->storeFound(groupAvatarMinimalKey(conversationId, brightness), path, toneFp);
        co_return path;
    }
    co_return std::nullopt;
}

// The reference parameters are used only before the first suspension; the composition receives its
// own copies. The same holds for the iterator into the entries, which a later insert could
// invalidate.
QCoro::Task<std::optional<QString>> FolderGroupAvatarCache::ensure(const QString& conversationId,
                                                                   const QStringList& memberUserIds,
                                                                   Brightness brightness, bool overflow) {
    // Ids name files: one that is not of the conversation form could leave the folder.
    if (memberUserIds.isEmpty() || !isValidChatId(conversationId)) co_return std::nullopt;
    const std::shared_ptr<State> state = m_state;
    const QString key = groupAvatarKey(conversationId, brightness);
    const auto entry = state->entries.constFind(key);
    if (entry != state->entries.constEnd()) {
        if (entry->status == State::Status::ready) co_return entry->file;
        if (entry->status == State::Status::failed) co_return std::nullopt;
        auto waiting = waitForGroupAvatar(entry->pending);
        co_return co_await std::move(waiting);
    }
    auto done = std::make_shared<GroupAvatarCompletion>();
    // The entry must go in before the composition starts. When the file already exists,
    // generateProduction() finishes without suspending, and inserting afterwards would overwrite
    // its ready entry with one that stays generating.
    state->entries.insert(key, State::Entry{State::Status::generating, {}, done, std::nullopt});
    fireAndForget(generateProduction(state, done, conversationId, memberUserIds, brightness, overflow),
                  QStringLiteral("group avatar"));
    auto waiting = waitForGroupAvatar(done);
    co_return co_await std::move(waiting);
}

QCoro::Task<std::optional<QString>> FolderGroupAvatarCache::ensureMinimal(const QString& conversationId,
                                                                          const QList<MinimalAvatarTile>& tiles,
                                                                          Brightness brightness, bool overflow) {
    if (tiles.isEmpty() || !isValidChatId(conversationId)) co_return std::nullopt;
    const std::shared_ptr<State> state = m_state;
    const int toneFp = toneFingerprint(tiles, overflow);
    const QString key = groupAvatarMinimalKey(conversationId, brightness);
    const auto entry = state->entries.constFind(key);
    if (entry != state->entries.constEnd()) {
        // A composition under way is shared even when the colours changed meanwhile: one key is
        // never composed twice at once.
        if (entry->status == State::Status::generating) {
            auto waiting = waitForGroupAvatar(entry->pending);
            co_return co_await std::move(waiting);
        }
        // A ready or failed entry with another fingerprint falls through and is replaced below by
        // a new composition.
        if (entry->toneFp == toneFp) {
            if (entry->status == State::Status::ready) co_return entry->file;
            co_return std::nullopt;
        }
    }
    auto done = std::make_shared<GroupAvatarCompletion>();
    state->entries.insert(key, State::Entry{State::Status::generating, {}, done, toneFp});
    fireAndForget(generateMinimal(state, done, conversationId, tiles, brightness, overflow, toneFp),
                  QStringLiteral("minimal group avatar"));
    auto waiting = waitForGroupAvatar(done);
    co_return co_await std::move(waiting);
}

}  // namespace ostrel
