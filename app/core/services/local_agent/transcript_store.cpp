/*
 * Keeps conversations as monthly files of JSON lines, with archived attachments in a "files"
 * folder beside them. Code that changes the lines waits for its turn in one queue and holds it
 * until the worker thread is done, so appends and rewrites do not overlap. Reading the recent
 * window and storing attachments take no turn: a rewrite replaces a shard by rename, and a
 * half-written line does not decode. The relative path that archiving returns is the one the quota
 * pass looks for in the lines once it has deleted an old copy.
 */
#include "app/core/services/local_agent/transcript_store.h"

#include "app/framework/async/turn_queue.h"
#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <qcoro/qcorofuture.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

/// One archived copy found by the quota walk. (Outside the anonymous namespace: it lives in a
/// coroutine frame.)
struct TranscriptArchivedFile {
    QString path;
    // The folder whose shards may name this copy; the quota pass marks the lines there after
    // deleting it.
    QString conversationDir;
    qint64 bytes = 0;
    // Nanoseconds since the epoch; decides which copy is evicted first.
    qint64 modifiedNs = 0;
};

namespace {

const QString kTranscriptShardSuffix = QStringLiteral(".jsonl");

// Compares with what toWire writes, so the two directions cannot drift apart. A role added to the
// enum must be added to this list too, or its text is not recognised.
std::optional<TranscriptRole> transcriptRoleFromWire(const QString& text) {
    for (const TranscriptRole role : {TranscriptRole::owner, TranscriptRole::self, TranscriptRole::other}) {
        if (toWire(role) == text) return role;
    }
    return std::nullopt;
}

/// lstat: never through a symbolic link.
std::optional<struct stat> transcriptLstat(const QString& path) {
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
    return info;
}

// False for a link to a folder as well, since lstat describes the link and not its target.
bool transcriptIsRealDir(const QString& path) {
    const auto info = transcriptLstat(path);
    return info && S_ISDIR(info->st_mode);
}

// write(2) may take fewer bytes than it was given, so the loop goes on from where it stopped: of
// 10 bytes with 4 taken, the next call gets the remaining 6. On false, a part may already be in
// the file.
bool transcriptWriteAll(int fd, const QByteArray& bytes) {
    const char* cursor = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, cursor, size_t(left));
        if (written < 0) {
            // Interrupted by a signal before a byte was written; the same call is simply repeated.
            if (errno == EINTR) continue;
            return false;
        }
        cursor += written;
        left -= written;
    }
    return true;
}

/// Opens for writing without following a link the agent may have planted at `path`.
int transcriptOpenForWrite(const QString& path, int flags) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a link, and O_CLOEXEC keeps
    // the descriptor out of programs started meanwhile. The caller chooses between adding to the
    // file and emptying it through `flags`.
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, 0644);
}

bool transcriptWriteFile(const QString& path, const QByteArray& bytes, int flags) {
    const int fd = transcriptOpenForWrite(path, flags);
    if (fd < 0) return false;
    const bool written = transcriptWriteAll(fd, bytes);
    // close() comes first in the expression so that the descriptor is released even after a failed
    // write. Its own result counts too, because a write error may be reported only there.
    return ::close(fd) == 0 && written;
}

/// Replaces a shard whole: path + ".tmp", then rename. On failure the shard is untouched.
bool transcriptReplaceShard(const QString& shard, const QByteArray& bytes) {
    // The temporary file lies in the same folder, so the rename stays within one file system and a
    // reader sees either the old shard or the new one. Its name ends in ".tmp", which keeps it out
    // of transcriptShards.
    const QString temp = shard + QStringLiteral(".tmp");
    if (!transcriptWriteFile(temp, bytes, O_TRUNC)) return false;
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(shard).constData()) != 0) {
        ::unlink(QFile::encodeName(temp).constData());
        return false;
    }
    return true;
}

// `ok` tells a shard that cannot be opened from an empty one; both give no entries.
QStringList transcriptReadLines(const QString& shard, bool* ok = nullptr) {
    QFile file(shard);
    const bool opened = file.open(QIODevice::ReadOnly);
    if (ok) *ok = opened;
    if (!opened) return {};
    // Text that ends in a newline gives an empty last item: "a\nb\n" becomes "a", "b" and "".
    // Callers skip blank lines for this reason.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

std::optional<TranscriptEntry> transcriptDecodeLine(const QString& line) {
    if (line.trimmed().isEmpty()) return std::nullopt;
    const std::optional<Json> json = parseJsonObject(line.toUtf8());
    return json ? TranscriptEntry::fromJson(*json) : std::nullopt;
}

/// The shards directly in a conversation folder, newest month first.
QStringList transcriptShards(const QString& dir) {
    QStringList shards;
    const QStringList names = QDir(dir).entryList({QStringLiteral("*") + kTranscriptShardSuffix}, QDir::Files);
    for (const QString& name : names) shards.push_back(dir + QLatin1Char('/') + name);
    // Sorting by text is sorting by date here, because shardName pads year and month with zeros:
    // "2025-10.jsonl" comes before "2025-09.jsonl" in this descending order.
    std::sort(shards.begin(), shards.end(), std::greater<>());
    return shards;
}

// Ends the last line with a newline too, so that the next append starts on a line of its own.
QByteArray transcriptJoinLines(const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines) bytes += line.toUtf8() + '\n';
    return bytes;
}

// --- work done on worker threads --------------------------------------------------------------

QSet<QString> transcriptCollectIds(const QString& shard) {
    QSet<QString> ids;
    for (const QString& line : transcriptReadLines(shard)) {
        if (const auto entry = transcriptDecodeLine(line)) ids.insert(entry->id);
    }
    return ids;
}

bool transcriptAppendLine(const QString& dir, const QString& shard, const QByteArray& line) {
    // mkpath also succeeds when the folder is already there, so the first entry of a conversation
    // needs no special step. O_APPEND puts the line at the end of what the shard holds at that
    // moment.
    return QDir().mkpath(dir) && transcriptWriteFile(shard, line, O_APPEND);
}

/// Decodes one line of raw shard bytes. Malformed UTF-8 is replaced, as when the whole shard is
/// decoded, but only for the rare line that needs it.
std::optional<TranscriptEntry> transcriptDecodeRawLine(QByteArrayView line) {
    if (line.trimmed().isEmpty()) return std::nullopt;
    std::optional<Json> json = parseJsonObject(line);
    if (!json) json = parseJsonObject(QString::fromUtf8(line).toUtf8());
    return json ? TranscriptEntry::fromJson(*json) : std::nullopt;
}

// Gathers entries from the newest back until a boundary, the budget or the oldest shard ends the
// walk, then returns them oldest first.
QList<TranscriptEntry> transcriptCollectRecent(const QString& dir, int budgetChars) {
    QList<TranscriptEntry> collected;
    const auto finish = [&collected] {
        std::reverse(collected.begin(), collected.end());
        return collected;
    };
    qint64 cost = 0;
    for (const QString& shard : transcriptShards(dir)) {
        QFile file(shard);
        // One unreadable shard gives an empty result, not a window with a month missing from its
        // middle.
        if (!file.open(QIODevice::ReadOnly)) return {};
        const QByteArray bytes = file.readAll();
        // From the last line back; only the lines the window needs are decoded.
        qsizetype end = bytes.size();
        // `end` is the place just behind the current line. For "a\nb\n" it goes 4, 3, 1, -1 and
        // the lines seen are "", "b" and "a".
        while (end >= 0) {
            // The case of 0 is handled apart because lastIndexOf takes a start of -1 as the last
            // character, which would begin the walk again from the end of the file.
            const qsizetype start = end == 0 ? -1 : bytes.lastIndexOf('\n', end - 1);
            std::optional<TranscriptEntry> entry = transcriptDecodeRawLine(QByteArrayView(bytes).sliced(start + 1, end - start - 1));
            end = start;
            if (!entry) continue;
            // What lies before the newest boundary is left out, in older shards as well.
            if (entry->id == TranscriptStore::kBoundaryId) return finish();
            // The fixed 24 is charged per entry, so entries with little or no text still use up
            // the budget.
            const qint64 entryCost = entry->text.size() + entry->name.size() + 24;
            // The newest entry is taken even when it alone exceeds the budget. With a budget of
            // 100 and costs of 60 and 50, the second would make 110, so the walk ends with one
            // entry.
            if (!collected.isEmpty() && cost + entryCost > budgetChars) return finish();
            cost += entryCost;
            collected.push_back(std::move(*entry));
        }
    }
    return finish();
}

// Marks the entries for one deleted copy in a shard. It edits the parsed JSON directly, not
// through TranscriptEntry, so fields that type does not know are kept. True also when the shard
// does not mention the copy.
bool transcriptRewriteEvicted(const QString& shard, const QString& relativePath) {
    bool ok = false;
    const QStringList lines = transcriptReadLines(shard, &ok);
    if (!ok) return false;
    QStringList kept;
    bool changed = false;
    const std::string target = relativePath.toStdString();
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty()) continue;
        std::optional<Json> json = parseJsonObject(line.toUtf8());
        Json* files = json && json->contains("files") && (*json)["files"].is_array() ? &(*json)["files"] : nullptr;
        bool lineChanged = false;
        if (files) {
            for (Json& file : *files) {
                // A path that is not a string compares unequal and is left as it is.
                if (!file.is_object() || !file.contains("path") || file["path"] != target) continue;
                // {"name":"a.png","path":"files/7-a.png"} becomes {"name":"a.png","evicted":true};
                // the name stays, so the entry still tells what was sent.
                file.erase("path");
                file["evicted"] = true;
                lineChanged = true;
            }
        }
        // Only a changed line is written anew from JSON; the others, including those that do not
        // parse, keep their text.
        kept.push_back(lineChanged ? dumpJsonString(*json) : line);
        changed = changed || lineChanged;
    }
    // Without a change the shard is not touched at all.
    return !changed || transcriptReplaceShard(shard, transcriptJoinLines(kept));
}

// Removes a message's lines from the shards first and its archived copies last. If a shard cannot
// be read or replaced, the function stops before the copies, so a line that remains does not lose
// its file.
void transcriptDeleteLines(const QString& dir, const QString& messageId, const QString& filePrefix) {
    if (!transcriptIsRealDir(dir)) return;
    const std::string id = messageId.toStdString();
    for (const QString& shard : transcriptShards(dir)) {
        bool ok = false;
        const QStringList lines = transcriptReadLines(shard, &ok);
        if (!ok) return;
        QStringList kept;
        bool removed = false;
        for (const QString& line : lines) {
            if (line.trimmed().isEmpty()) continue;
            const std::optional<Json> json = parseJsonObject(line.toUtf8());
            // Lines that do not parse have no id to compare and are kept.
            if (json && json->contains("id") && (*json)["id"] == id) {
                removed = true;
                continue;
            }
            kept.push_back(line);
        }
        if (removed && !transcriptReplaceShard(shard, transcriptJoinLines(kept))) return;
    }
    const QString filesDir = dir + QStringLiteral("/files");
    if (!transcriptIsRealDir(filesDir)) return;
    // System and Hidden widen the listing to entries a plain one leaves out, such as broken links;
    // the check below then lets only regular files through.
    const QStringList names = QDir(filesDir).entryList(QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& name : names) {
        const QString path = filesDir + QLatin1Char('/') + name;
        const auto info = transcriptLstat(path);
        if (name.startsWith(filePrefix) && info && S_ISREG(info->st_mode)) ::unlink(QFile::encodeName(path).constData());
    }
}

/// The archived copies: regular files in "<root>/<conversation>/files", no link followed.
QList<TranscriptArchivedFile> transcriptListArchived(const QString& root) {
    QList<TranscriptArchivedFile> found;
    if (!transcriptIsRealDir(root)) return found;
    const QStringList conversations = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& conversation : conversations) {
        const QString dir = root + QLatin1Char('/') + conversation;
        const QString filesDir = dir + QStringLiteral("/files");
        // The listing also names links to folders; they are dropped here, so the walk stays inside
        // the conversation folders.
        if (!transcriptIsRealDir(dir) || !transcriptIsRealDir(filesDir)) continue;
        const QStringList names = QDir(filesDir).entryList(QDir::Files | QDir::System | QDir::Hidden);
        for (const QString& name : names) {
            const QString path = filesDir + QLatin1Char('/') + name;
            const auto info = transcriptLstat(path);
            if (!info || !S_ISREG(info->st_mode)) continue;
            found.push_back({path, dir, qint64(info->st_size),
                             qint64(info->st_mtim.tv_sec) * 1000000000 + info->st_mtim.tv_nsec});
        }
    }
    // Oldest first, the order in which the quota pass evicts. Equal times are ordered by path, so
    // the result does not depend on the listing.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.modifiedNs != b.modifiedNs ? a.modifiedNs < b.modifiedNs : a.path < b.path;
    });
    return found;
}

/// Deletes one archived copy if it still is a regular file; its size, or -1.
qint64 transcriptEvictFile(const QString& path) {
    // Looked at again because time has passed since the walk: the file may be gone or replaced.
    // The size returned is the one found now.
    const auto info = transcriptLstat(path);
    if (!info || !S_ISREG(info->st_mode)) return -1;
    if (::unlink(QFile::encodeName(path).constData()) != 0) return -1;
    return qint64(info->st_size);
}

// Copies in pieces, so a large attachment is not held in memory whole. On false a partial target
// may remain, but archiveMedia then returns no path to it.
bool transcriptCopyInto(const QString& source, const QString& filesDir, const QString& target) {
    QFile input(source);
    // The source is opened before the target, so an unreadable source does not empty an earlier
    // copy of the same name.
    if (!QDir().mkpath(filesDir) || !input.open(QIODevice::ReadOnly)) return false;
    const int fd = transcriptOpenForWrite(target, O_TRUNC);
    if (fd < 0) return false;
    bool ok = true;
    while (ok && !input.atEnd()) {
        // At most 1,048,576 bytes at a time. An empty piece before the end of the file means a
        // read error and ends the loop as a failure.
        const QByteArray chunk = input.read(1 << 20);
        ok = !chunk.isEmpty() && transcriptWriteAll(fd, chunk);
    }
    return ::close(fd) == 0 && ok;
}

}  // namespace

QString toWire(TranscriptRole role) {
    switch (role) {
    case TranscriptRole::owner: return QStringLiteral("owner");
    case TranscriptRole::self: return QStringLiteral("self");
    case TranscriptRole::other: return QStringLiteral("other");
    }
    // Reached only by a value outside the enum.
    return QStringLiteral("other");
}

// --- records ----------------------------------------------------------------------------------

std::optional<TranscriptFile> TranscriptFile::fromJson(const Json& json) {
    const std::optional<QString> name = jsonOptString(json, "name");
    // A file without a name is dropped; TranscriptEntry::fromJson then goes on with the rest of
    // the list.
    if (!name || name->isEmpty()) return std::nullopt;
    TranscriptFile file{*name, jsonOptString(json, "path"), 0};
    // An empty path is treated as a missing one, so an absent `path` is the only sign of a copy
    // that is not there.
    if (file.path && file.path->isEmpty()) file.path.reset();
    // A size that is missing or not an integer stays 0, which toJson leaves out.
    if (json.contains("bytes") && json["bytes"].is_number_integer()) file.bytes = json["bytes"].get<qint64>();
    return file;
}

Json TranscriptFile::toJson() const {
    Json json = Json::object();
    json["name"] = name;
    // Either "path" or "evicted" is written, not both. Reading needs only "path": without it the
    // file counts as evicted, and the flag comes back on the next write.
    if (path)
        json["path"] = *path;
    else
        json["evicted"] = true;
    if (bytes > 0) json["bytes"] = bytes;
    return json;
}

// Reads one shard line. An id is required; other missing or null fields keep their defaults, while
// a field of the wrong type rejects the whole entry.
std::optional<TranscriptEntry> TranscriptEntry::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const std::optional<QString> id = jsonOptString(json, "id");
    if (!id || id->isEmpty()) return std::nullopt;
    TranscriptEntry entry;
    entry.id = *id;
    entry.role = TranscriptRole::self;
    // True when the field is absent, null or text, and false for another type; `out` is set only
    // in the case of text.
    const auto text = [&json](const char* key, QString& out) {
        const auto it = json.find(key);
        if (it == json.end() || it->is_null()) return true;
        if (!it->is_string()) return false;
        out = QString::fromStdString(it->get_ref<const std::string&>());
        return true;
    };
    // A boundary line carries just a time and an id, so it returns before the other fields are
    // read. Its role stays the `self` set above.
    if (jsonBool(json, "boundary")) {
        if (!text("ts", entry.ts)) return std::nullopt;
        return entry;
    }
    QString role;
    if (!text("ts", entry.ts) || !text("from", entry.from) || !text("name", entry.name) ||
        !text("text", entry.text) || !text("role", role))
        return std::nullopt;
    // A missing or unknown role becomes `other`, so such a line is still shown and not lost.
    entry.role = transcriptRoleFromWire(role).value_or(TranscriptRole::other);
    if (const auto files = json.find("files"); files != json.end() && !files->is_null()) {
        if (!files->is_array()) return std::nullopt;
        for (const Json& item : *files) {
            if (auto file = TranscriptFile::fromJson(item)) entry.files.push_back(std::move(*file));
        }
    }
    return entry;
}

Json TranscriptEntry::toJson() const {
    Json json = Json::object();
    json["ts"] = ts;
    json["id"] = id;
    json["from"] = from;
    json["name"] = name;
    json["role"] = toWire(role);
    json["text"] = text;
    if (!files.isEmpty()) {
        Json list = Json::array();
        for (const TranscriptFile& file : files) list.push_back(file.toJson());
        json["files"] = std::move(list);
    }
    return json;
}

// --- TranscriptStore --------------------------------------------------------------------------

struct TranscriptStore::State {
    QString workspace;
    std::shared_ptr<const Clock> clock;
    qint64 mediaQuota = kDefaultMediaQuota;
    // Declared before `queue`, which takes its address and is destroyed before it.
    QObject context;
    TurnQueue queue{&context};
    // Message ids by conversation id, filled from the current shard at first use. Changed only by
    // code that holds a turn of the queue.
    QHash<QString, QSet<QString>> seen;

    QString root() const { return workspace + QStringLiteral("/ostrel/memory/conversations"); }
    QString dirFor(const QString& conversationId) const { return root() + QLatin1Char('/') + safeSegment(conversationId); }
    // The month is that of the local time at the call, so the result changes when a month ends.
    QString currentShard(const QString& conversationId) const {
        return dirFor(conversationId) + QLatin1Char('/') + shardName(clock->now().toLocalTime());
    }
};

TranscriptStore::TranscriptStore(QString workspace, std::shared_ptr<const Clock> clock, qint64 mediaQuota)
    : m_state(std::make_shared<State>()) {
    m_state->workspace = std::move(workspace);
    m_state->clock = std::move(clock);
    m_state->mediaQuota = mediaQuota;
}

TranscriptStore::~TranscriptStore() = default;

QString TranscriptStore::root() const { return m_state->root(); }
QString TranscriptStore::dirFor(const QString& conversationId) const { return m_state->dirFor(conversationId); }

// Makes a single path segment out of free text. Each character outside the allowed set becomes
// "_", then leading dots go: "../a b" turns into ".._a_b" and then "_a_b". Text made only of dots,
// or empty, gives "unknown", so the result can be neither empty nor "..".
QString TranscriptStore::safeSegment(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' ||
                             u == '_' || u == '-';
        if (!allowed) c = QLatin1Char('_');
    }
    qsizetype dots = 0;
    while (dots < out.size() && out[dots] == QLatin1Char('.')) ++dots;
    out.remove(0, dots);
    return out.isEmpty() ? QStringLiteral("unknown") : out;
}

// March 2025 gives "2025-03.jsonl". The padding matters, because transcriptShards orders the names
// as text.
QString TranscriptStore::shardName(const QDateTime& local) {
    const QDate date = local.date();
    return QStringLiteral("%1-%2").arg(date.year(), 4, 10, QLatin1Char('0')).arg(date.month(), 2, 10, QLatin1Char('0')) +
           kTranscriptShardSuffix;
}

// The offset is split by hand from its absolute value: -12600 seconds gives the sign "-", 12600 /
// 3600 = 3 hours and 210 % 60 = 30 minutes, so "-03:30".
QString TranscriptStore::stampOf(const QDateTime& time) {
    const int offset = time.offsetFromUtc();
    const int absolute = std::abs(offset);
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offset >= 0 ? QLatin1Char('+') : QLatin1Char('-')) +
           QStringLiteral("%1:%2")
               .arg(absolute / 3600, 2, 10, QLatin1Char('0'))
               .arg((absolute / 60) % 60, 2, 10, QLatin1Char('0'));
}

QString TranscriptStore::stamp() const { return stampOf(m_state->clock->now().toLocalTime()); }

// Adds an entry to the current month's shard unless its id is already known. The turn lasts to the
// end of the coroutine, so two appends with the same id cannot both pass the check.
QCoro::Task<void> TranscriptStore::append(QString conversationId, TranscriptEntry entry) {
    if (conversationId.isEmpty() || entry.id.isEmpty()) co_return;
    const std::shared_ptr<State> state = m_state;
    auto waiting = state->queue.wait();
    co_await waiting;
    const TurnQueue::Turn turn(state->queue);
    // Chosen after the wait, so an entry that waited past the end of a month goes to the new
    // shard.
    const QString shard = state->currentShard(conversationId);
    // The first use in this run loads the ids already on disk, so a message delivered again after
    // a restart is not written to the same shard twice.
    if (!state->seen.contains(conversationId)) {
        QFuture<QSet<QString>> reading = QtConcurrent::run(&transcriptCollectIds, shard);
        QSet<QString> ids = co_await reading;
        state->seen[conversationId].unite(ids);
    }
    // Looked up after the load, since inserting into the hash can move its values.
    QSet<QString>& seen = state->seen[conversationId];
    if (seen.contains(entry.id)) co_return;
    seen.insert(entry.id);
    QByteArray line = dumpJson(entry.toJson());
    line += '\n';
    QFuture<bool> writing = QtConcurrent::run(&transcriptAppendLine, state->dirFor(conversationId), shard, line);
    co_await writing;
}

// Writes a line at which `recent` stops its walk back. It bypasses the check of known ids on
// purpose of its fixed id: the second boundary of a conversation would otherwise be taken for a
// duplicate.
QCoro::Task<void> TranscriptStore::markBoundary(QString conversationId) {
    if (conversationId.isEmpty()) co_return;
    const std::shared_ptr<State> state = m_state;
    auto waiting = state->queue.wait();
    co_await waiting;
    const TurnQueue::Turn turn(state->queue);
    Json line = Json::object();
    line["ts"] = stampOf(state->clock->now().toLocalTime());
    line["id"] = kBoundaryId;
    line["boundary"] = true;
    QByteArray bytes = dumpJson(line);
    bytes += '\n';
    QFuture<bool> writing = QtConcurrent::run(&transcriptAppendLine, state->dirFor(conversationId),
                                              state->currentShard(conversationId), bytes);
    co_await writing;
}

// Takes no turn, so it does not wait behind writers. The path is built before the worker starts,
// and the worker touches only the files.
QCoro::Task<QList<TranscriptEntry>> TranscriptStore::recent(QString conversationId, int budgetChars) {
    if (conversationId.isEmpty()) co_return QList<TranscriptEntry>();
    QFuture<QList<TranscriptEntry>> reading =
        QtConcurrent::run(&transcriptCollectRecent, m_state->dirFor(conversationId), budgetChars);
    co_return co_await reading;
}

// Stores bytes as an attachment and returns the path relative to the conversation folder, as
// "files/<name>". No turn is needed because no shard is touched.
QCoro::Task<std::optional<QString>> TranscriptStore::archiveBytes(QString conversationId, QByteArray bytes,
                                                                  QString messageId, QString fileName) {
    if (conversationId.isEmpty()) co_return std::nullopt;
    // The message id comes first in the name, which is how deleteEntry finds the copies of a
    // message.
    const QString name = safeSegment(messageId + QLatin1Char('-') + fileName);
    const QString filesDir = m_state->dirFor(conversationId) + QStringLiteral("/files");
    // Captures by value, because the work runs on another thread.
    QFuture<bool> writing = QtConcurrent::run([filesDir, name, bytes] {
        return QDir().mkpath(filesDir) && transcriptWriteFile(filesDir + QLatin1Char('/') + name, bytes, O_TRUNC);
    });
    const bool written = co_await writing;
    co_return written ? std::optional(QStringLiteral("files/") + name) : std::nullopt;
}

QCoro::Task<std::optional<QString>> TranscriptStore::archiveMedia(QString conversationId, QString messageId,
                                                                  QString fileName, QString sourcePath) {
    if (conversationId.isEmpty() || sourcePath.isEmpty() || !QFile::exists(sourcePath)) co_return std::nullopt;
    const QString name = safeSegment(messageId + QLatin1Char('-') + fileName);
    const QString filesDir = m_state->dirFor(conversationId) + QStringLiteral("/files");
    QFuture<bool> copying = QtConcurrent::run(&transcriptCopyInto, sourcePath, filesDir, filesDir + QLatin1Char('/') + name);
    const bool copied = co_await copying;
    co_return copied ? std::optional(QStringLiteral("files/") + name) : std::nullopt;
}

// Deletes the oldest copies until the total fits the quota. With a quota of 100 and sizes 60, 50
// and 30 from old to new, the total of 140 falls to 80 after the first and the pass ends. It holds
// no turn itself, since markEvicted waits for one and would be kept waiting by it.
QCoro::Task<void> TranscriptStore::enforceMediaQuota() {
    const std::shared_ptr<State> state = m_state;
    QFuture<QList<TranscriptArchivedFile>> walking = QtConcurrent::run(&transcriptListArchived, state->root());
    const QList<TranscriptArchivedFile> files = co_await walking;
    qint64 total = 0;
    for (const TranscriptArchivedFile& file : files) total += file.bytes;
    for (const TranscriptArchivedFile& file : files) {
        if (total <= state->mediaQuota) co_return;
        QFuture<qint64> evicting = QtConcurrent::run(&transcriptEvictFile, file.path);
        const qint64 size = co_await evicting;
        // A copy that cannot be deleted ends the pass; newer ones are not removed in its place.
        if (size < 0) co_return;
        total -= size;
        // Each deletion is followed by its marking before the next copy goes, so at most one
        // deleted copy is unmarked while the pass advances.
        auto marking = markEvicted(state, file.conversationDir,
                                   QStringLiteral("files/") + file.path.mid(file.path.lastIndexOf(QLatin1Char('/')) + 1));
        co_await std::move(marking);
    }
}

QCoro::Task<void> TranscriptStore::markEvicted(std::shared_ptr<State> state, QString conversationDir,
                                               QString relativePath) {
    const QStringList shards = transcriptShards(conversationDir);
    // One turn per shard and not one for all, so waiting appends can run between two rewrites.
    for (const QString& shard : shards) {
        auto waiting = state->queue.wait();
        co_await waiting;
        const TurnQueue::Turn turn(state->queue);
        QFuture<bool> rewriting = QtConcurrent::run(&transcriptRewriteEvicted, shard, relativePath);
        co_await rewriting;
    }
}

// Removes a message from the shards together with its archived copies, and remembers its id so
// that a late append of the same message is dropped.
QCoro::Task<void> TranscriptStore::deleteEntry(QString conversationId, QString messageId) {
    if (conversationId.isEmpty() || messageId.isEmpty()) co_return;
    const std::shared_ptr<State> state = m_state;
    auto waiting = state->queue.wait();
    co_await waiting;
    const TurnQueue::Turn turn(state->queue);
    // The load must come before the insert below: that insert creates the set, and append would
    // then take it for loaded and miss the ids on disk.
    if (!state->seen.contains(conversationId)) {
        QFuture<QSet<QString>> reading = QtConcurrent::run(&transcriptCollectIds, state->currentShard(conversationId));
        QSet<QString> ids = co_await reading;
        state->seen[conversationId].unite(ids);
    }
    state->seen[conversationId].insert(messageId);
    // The prefix goes through safeSegment as the archived names did: for the id "m:7" it is
    // "m_7-", which begins "m_7-a.png".
    QFuture<void> deleting = QtConcurrent::run(&transcriptDeleteLines, state->dirFor(conversationId), messageId,
                                               safeSegment(messageId + QLatin1Char('-')));
    co_await deleting;
}

}  // namespace ostrel
