/*
 * Builds the archive in a private staging folder, zips it and deletes the folder again. A first
 * pass over the message rows writes the transcripts and spools a plan of attachments; these are
 * then fetched and copied, and the successes go to a second spool. A second pass reads the rows
 * again and writes the records, adding the packed file names to each message. The manifest comes
 * last, when its counts are known. Both spools keep the order of the requested chats, which lets
 * the second pass read along without loading them whole. Parsing and bulk file work run on a
 * worker, one awaited job after another, apart from the attachment copies of a batch.
 */
#include "app/features/chat_archive/logic/archive_exporter.h"

#include "app/core/db/message_row.h"
#include "app/core/services/files/zip_archiver.h"
#include "app/features/chat_archive/logic/archive_worker.h"
#include "app/framework/json/json.h"
#include "app/framework/paths/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <vector>

namespace ostrel {

namespace {

constexpr int kFetchBatch = 6;
// 2 to the power of 62, so in practice no limit, while still below the largest qint64.
constexpr qint64 kUnboundedSource = qint64(1) << 62;
// A folder needs the execute bit as well, since on Unix it cannot be entered without it.
constexpr QFileDevice::Permissions kOwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Lies inside the staging folder, so it goes when that is deleted. It is not in the list of items
// handed to the zipper, so it never reaches the archive.
const QString kSpoolFolder = QStringLiteral(".spool");

/// Creates a folder (with parents) readable by the owner only.
void makePrivateFolder(const QString& path) {
    // An existing folder counts as success, so this can be called again for the same path, and the
    // permissions are then set anew.
    if (!QDir().mkpath(path)) throw AppException(QStringLiteral("cannot create %1").arg(path));
    QFile::setPermissions(path, kOwnerOnly);
}

void openOrThrow(QFile& file, QIODevice::OpenMode mode) {
    if (!file.open(mode)) throw AppException(QStringLiteral("cannot open %1: %2").arg(file.fileName(), file.errorString()));
}

void writeOrThrow(QFile& file, const QByteArray& bytes) {
    // Fewer bytes written than given counts as a failure. QFile buffers, so an error such as a
    // full disk may show only on flush, which is why the spools and the record file check that as
    // well.
    if (file.write(bytes) != bytes.size())
        throw AppException(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

void writeWholeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    openOrThrow(file, QIODevice::WriteOnly | QIODevice::Truncate);
    writeOrThrow(file, bytes);
    file.close();
}

/// Copies `from` onto the end of `to` in pieces.
void appendFile(QFile& to, const QString& from) {
    QFile source(from);
    openOrThrow(source, QIODevice::ReadOnly);
    for (;;) {
        // Pieces of 1 MiB keep memory flat however long a transcript grows. An empty piece ends
        // the copy.
        const QByteArray chunk = source.read(1 << 20);
        if (chunk.isEmpty()) break;
        writeOrThrow(to, chunk);
    }
}

// One line of the plan spool. A missing URL or path is written as null, which keeps it apart from
// an empty string. The keys must match those in refFromJson.
Json refToJson(const QString& chatId, const ArchiveMediaRef& ref) {
    Json json = Json::object();
    json["c"] = chatId;
    json["m"] = ref.messageId;
    json["i"] = ref.index;
    json["f"] = ref.fileName;
    json["k"] = ref.kind;
    json["u"] = ref.url ? Json(*ref.url) : Json(nullptr);
    json["p"] = ref.localPath ? Json(*ref.localPath) : Json(nullptr);
    return json;
}

// The plan spool mixes the lines of all chats, so each attachment carries the chat whose media
// folder it belongs to.
struct PlannedMedia {
    QString chatId;
    ArchiveMediaRef ref;
};

PlannedMedia refFromJson(const Json& json) {
    PlannedMedia planned;
    planned.chatId = jsonString(json, "c");
    planned.ref.messageId = jsonString(json, "m");
    planned.ref.index = int(jsonIntOr(json, "i", 0));
    planned.ref.fileName = jsonString(json, "f");
    planned.ref.kind = jsonString(json, "k");
    planned.ref.url = jsonOptString(json, "u");
    planned.ref.localPath = jsonOptString(json, "p");
    return planned;
}

QList<Message> messagesOf(const QList<MessageRow>& rows) {
    QList<Message> messages;
    messages.reserve(rows.size());
    for (const MessageRow& row : rows) messages.push_back(fromRow(row));
    return messages;
}

/// The record lines of one page of rows.
QByteArray encodeRecordPage(const QList<MessageRow>& rows, const QHash<QString, Json>& packed) {
    QByteArray out;
    for (const MessageRow& row : rows) {
        HistorySyncMessage record = historySyncMessageFromRow(row);
        // Messages with no packed attachment keep their metadata as stored.
        if (const auto it = packed.constFind(record.messageId); it != packed.cend() && !it->empty()) {
            // Existing keys are kept. Metadata that is missing or not an object is replaced by a
            // new object, since a key can only be added to an object.
            Json metadata = record.metadata && record.metadata->get().is_object() ? record.metadata->get() : Json::object();
            // The value maps attachment index to file name: if the first and third attachments
            // were packed, it reads {"0": "a.png", "2": "b.pdf"}.
            metadata[kArchivedMediaKey.toStdString()] = *it;
            record.metadata = JsonValue(std::move(metadata));
        }
        out += dumpJson(record.toJson());
        out += '\n';
    }
    return out;
}

struct FetchResult {
    bool included = false;
};

}  // namespace

// Each phase owns a fixed slice of the bar: text 0 to 0.3, media 0.3 to 0.95, packing 0.95 to 1.
// With 6 of 12 attachments done the result is 0.3 + 0.65 * 0.5 = 0.625. A total of zero gives the
// start of the slice, so an export without attachments reports 0.3 for media and then moves on to
// 0.95.
double ArchiveExportProgress::fraction() const {
    const double f = total > 0 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0;
    switch (phase) {
    case ArchiveExportPhase::text:
        return 0.3 * f;
    case ArchiveExportPhase::media:
        return 0.3 + 0.65 * f;
    case ArchiveExportPhase::packing:
        return 0.95 + 0.05 * f;
    }
    return 0.0;
}

ArchiveExporter::ArchiveExporter(ArchiveRowLoader loadRows, ArchiveMediaFetcher fetchMedia, ArchiveZipper zip)
    : m_loadRows(std::move(loadRows)), m_fetchMedia(std::move(fetchMedia)), m_zip(std::move(zip)) {
    // A caller may pass its own zipper; with none given, the default below is used. It captures
    // nothing and takes its arguments by value, so it depends on no object that could go away
    // while it is suspended.
    if (!m_zip) {
        m_zip = [](QStringList sources, QString outputPath, ZipCancelToken cancel,
                   qint64 exportTimeMs) -> QCoro::Task<QString> {
            ZipArchiver archiver;
            ZipOptions options;
            options.cancel = cancel;
            options.maxSourceBytes = kUnboundedSource;
            options.folderTimeMs = exportTimeMs;
            auto packing = archiver.createZip(kUnboundedSource, outputPath, sources, options);
            const ZipResult result = co_await std::move(packing);
            co_return result.archivePath;
        };
    }
}

namespace {

/// One export's working state; lives in the coroutine frame.
struct ExportRun {
    // The three references point to the parameter of exportArchive and to the exporter's members,
    // so the exporter must outlive the export.
    const ArchiveExportRequest& request;
    const ArchiveRowLoader& loadRows;
    const ArchiveMediaFetcher& fetchMedia;
    QString staging;
    QString spool;

    void check() const {
        // Cancellation is polled between chats, batches and stages, so the page or batch in
        // progress is finished first. The exception takes the same clean-up path as a failure.
        if (request.cancel.isCancelled()) throw ArchiveExportCancelled();
    }
    void report(ArchiveExportPhase phase, qint64 done, qint64 total, const QString& title = {}) const {
        if (request.onProgress) request.onProgress(ArchiveExportProgress{phase, done, total, title});
    }
};

/// Fetches one attachment and copies it into the chat's media folder; false counts it expired.
QCoro::Task<bool> packOne(const ArchiveMediaFetcher& fetch, QString staging, PlannedMedia planned) {
    // A chat id or name that cannot be one folder or file of the archive would write outside the
    // chat's folder, and a restore refuses such an archive whole: the attachment is left out.
    if (!isSafeArchiveChatId(planned.chatId) || !isPlainArchiveFileName(planned.ref.fileName)) co_return false;
    // Any error while fetching or copying ends as false, so one lost attachment costs its own file
    // and not the whole export.
    try {
        auto fetching = fetch(planned.ref);
        const std::optional<QString> file = co_await std::move(fetching);
        if (!file) co_return false;
        const QString folder = staging + QLatin1Char('/') + archiveentry::media + QLatin1Char('/') + planned.chatId;
        const QString target = folder + QLatin1Char('/') + planned.ref.fileName;
        const QString source = *file;
        auto copying = runArchiveJob([folder, source, target] {
            if (!QDir().mkpath(folder)) return false;
            // QFile::copy refuses to overwrite, so a file already at the target has to go first.
            QFile::remove(target);
            return QFile::copy(source, target);
        });
        co_return co_await std::move(copying);
    } catch (...) {
        co_return false;
    }
}

}  // namespace

QCoro::Task<ArchiveExportOutcome> ArchiveExporter::exportArchive(ArchiveExportRequest request) {
    ExportRun run{request, m_loadRows, m_fetchMedia, request.stagingFolder,
                  request.stagingFolder + QLatin1Char('/') + kSpoolFolder};
    const QString staging = run.staging;
    const qint64 sourceCount = request.sources.size();
    // The error is stored because C++ does not allow co_await inside a catch block, and the
    // clean-up after it has to be awaited.
    std::exception_ptr failure;
    ArchiveExportOutcome outcome;
    try {
        run.check();
        makePrivateFolder(staging);
        makePrivateFolder(run.spool);
        const QString chatsFolder = staging + QLatin1Char('/') + archiveentry::chats;
        const QString planPath = run.spool + QStringLiteral("/plan.jsonl");
        const QString packedPath = run.spool + QStringLiteral("/packed.jsonl");
        const QString bodyPath = run.spool + QStringLiteral("/transcript.md");

        // First pass: transcripts and the attachment plan, page by page.
        QList<ArchiveConversationEntry> entries;
        // Shared by all chats, since their transcripts land in one folder.
        AttachmentNameDeduper transcriptNames;
        qint64 planned = 0;
        {
            // Stays open over all chats, so the plan lists attachments in the order of the sources
            // and, within a chat, of its pages.
            QFile planFile(planPath);
            openOrThrow(planFile, QIODevice::WriteOnly | QIODevice::Truncate);
            for (qint64 i = 0; i < sourceCount; ++i) {
                const ArchiveChatSource& source = request.sources[i];
                run.check();
                run.report(ArchiveExportPhase::text, i, sourceCount, source.title);
                // One planner serves all pages of a chat, because their attachments end up in the
                // same media folder.
                ArchiveMediaPlanner planner;
                // The transcript's opening needs the message count and dates, which are known only
                // after the last page. The entries therefore wait in this file, which is emptied
                // for each chat, and are appended behind the opening later.
                QFile body(bodyPath);
                openOrThrow(body, QIODevice::WriteOnly | QIODevice::Truncate);
                ArchiveTranscriptSummary summary;
                // No cursor asks for the first page; a page without a next cursor is the last.
                std::optional<ArchiveRowCursor> cursor;
                do {
                    auto loading = m_loadRows(source.chatId, cursor);
                    ArchiveRowPage page = co_await std::move(loading);
                    // Set before the empty-page test, because continue in a do-while jumps to the
                    // condition, which must see the new cursor. An empty page in the middle does
                    // not end the chat.
                    cursor = page.next;
                    if (page.rows.isEmpty()) continue;
                    // Reading the rows, planning and writing the page all run on the worker: a
                    // page's bodies are parsed once, and the UI thread only waits.
                    const QDateTime exportTime = request.exportTime;
                    auto writing = runArchiveJob([&source, &body, &planFile, &planner, &summary, rows = std::move(page.rows),
                                                  exportTime]() -> qint64 {
                        const QList<Message> messages = messagesOf(rows);
                        for (const Message& message : messages) {
                            // The first message sets both ends, whatever its time, and later ones
                            // widen the range. Times of 50, 20 and 70 give 20 and 70, so the rows
                            // need not come sorted.
                            if (summary.messageCount == 0 || message.emittedAt < summary.firstEmittedAt)
                                summary.firstEmittedAt = message.emittedAt;
                            if (summary.messageCount == 0 || message.emittedAt > summary.lastEmittedAt)
                                summary.lastEmittedAt = message.emittedAt;
                            ++summary.messageCount;
                        }
                        // The transcript takes its attachment names from the plan, before anything
                        // is fetched, so it can name a file that later counts as expired.
                        const QList<ArchiveMediaRef> refs = planner.plan(messages);
                        QByteArray planLines;
                        for (const ArchiveMediaRef& ref : refs) {
                            planLines += dumpJson(refToJson(source.chatId, ref));
                            planLines += '\n';
                        }
                        writeOrThrow(body, source.transcriptEntries(messages, markdownAttachmentNames(refs), exportTime).toUtf8());
                        writeOrThrow(planFile, planLines);
                        return refs.size();
                    });
                    // The job holds references to locals of this frame, so it must end before the
                    // loop goes on.
                    planned += co_await std::move(writing);
                } while (cursor);
                // Closing writes out what is still buffered, so that the assembling job reads the
                // complete body.
                body.close();
                // A chat without messages gets neither a transcript nor an entry, so the archive
                // may list fewer chats than were requested.
                if (summary.messageCount == 0) continue;
                ArchiveConversationEntry entry;
                entry.chatId = source.chatId;
                entry.type = source.type;
                entry.title = source.title;
                entry.avatarUrl = source.avatarUrl;
                entry.messageCount = summary.messageCount;
                entry.firstEmittedAt = summary.firstEmittedAt;
                entry.lastEmittedAt = summary.lastEmittedAt;
                entries.push_back(entry);
                // Two chats of one title whose last messages share a day would write one file.
                const QString transcriptPath =
                    chatsFolder + QLatin1Char('/') + transcriptNames.next(source.transcriptFileName(summary.lastEmittedAt));
                const QString opening = source.transcriptOpening(summary, request.exportTime);
                const QString end = source.transcriptEnd;
                auto assembling = runArchiveJob([chatsFolder, transcriptPath, opening, end, bodyPath] {
                    if (!QDir().mkpath(chatsFolder)) throw AppException(QStringLiteral("cannot create %1").arg(chatsFolder));
                    QFile transcript(transcriptPath);
                    openOrThrow(transcript, QIODevice::WriteOnly | QIODevice::Truncate);
                    writeOrThrow(transcript, opening.toUtf8());
                    appendFile(transcript, bodyPath);
                    writeOrThrow(transcript, end.toUtf8());
                });
                co_await std::move(assembling);
            }
            // The plan is read back next, so a buffered line that could not be written must stop
            // the export here.
            if (!planFile.flush()) throw AppException(QStringLiteral("cannot write %1").arg(planPath));
        }
        run.report(ArchiveExportPhase::text, sourceCount, sourceCount);

        // Attachments, six at a time, in plan order; what was packed goes to a second spool that
        // the record pass reads chat by chat.
        qint64 included = 0;
        qint64 expired = 0;
        qint64 done = 0;
        run.report(ArchiveExportPhase::media, 0, planned);
        {
            QFile planFile(planPath);
            openOrThrow(planFile, QIODevice::ReadOnly);
            QFile packedFile(packedPath);
            openOrThrow(packedFile, QIODevice::WriteOnly | QIODevice::Truncate);
            while (done < planned) {
                run.check();
                QList<PlannedMedia> batch;
                // 14 planned attachments give batches of 6, 6 and 2. Lines that do not parse are
                // skipped and take no place in the batch.
                while (batch.size() < kFetchBatch && !planFile.atEnd()) {
                    const std::optional<Json> line = parseJsonObject(planFile.readLine().trimmed());
                    if (line) batch.push_back(refFromJson(*line));
                }
                // If lines were skipped, the file ends before done reaches planned; without this
                // the loop would never stop.
                if (batch.isEmpty()) break;
                std::vector<QCoro::Task<bool>> fetches;
                // A QCoro task starts running when it is created, so the whole batch is under way
                // before the first one is awaited.
                for (const PlannedMedia& item : batch) fetches.push_back(packOne(m_fetchMedia, staging, item));
                QByteArray packedLines;
                for (qsizetype k = 0; k < batch.size(); ++k) {
                    // Awaited in plan order and not in order of completion, which keeps the packed
                    // spool sorted by chat as the record pass needs it.
                    const bool ok = co_await std::move(fetches[size_t(k)]);
                    if (!ok) {
                        ++expired;
                        continue;
                    }
                    ++included;
                    Json line = Json::object();
                    line["c"] = batch[k].chatId;
                    line["m"] = batch[k].ref.messageId;
                    // Written as text, unlike in the plan, because it becomes a key of a JSON
                    // object in the record's metadata.
                    line["i"] = QString::number(batch[k].ref.index);
                    line["f"] = batch[k].ref.fileName;
                    packedLines += dumpJson(line);
                    packedLines += '\n';
                }
                writeOrThrow(packedFile, packedLines);
                // Expired attachments count as done too, otherwise the progress would stop short
                // of the total.
                done += batch.size();
                run.report(ArchiveExportPhase::media, done, planned);
            }
            if (!packedFile.flush()) throw AppException(QStringLiteral("cannot write %1").arg(packedPath));
        }

        run.check();
        run.report(ArchiveExportPhase::packing, 0, 2);

        // Second pass: the record file, streamed page by page.
        qint64 linesWritten = 0;
        {
            QFile packedFile(packedPath);
            openOrThrow(packedFile, QIODevice::ReadOnly);
            // Holds the one line that was read too far: the first line of a later chat shows that
            // the current chat has no more.
            std::optional<Json> pendingPacked;
            const auto nextPacked = [&packedFile, &pendingPacked]() -> std::optional<Json> {
                // A line put back is handed out once, before the file is read on.
                if (pendingPacked) return std::exchange(pendingPacked, std::nullopt);
                while (!packedFile.atEnd()) {
                    if (std::optional<Json> line = parseJsonObject(packedFile.readLine().trimmed())) return line;
                }
                return std::nullopt;
            };
            QFile records(staging + QLatin1Char('/') + archiveentry::messages);
            openOrThrow(records, QIODevice::WriteOnly | QIODevice::Truncate);
            for (const ArchiveChatSource& source : request.sources) {
                run.check();
                // The packed spool follows the first pass's chat order: this chat's lines are next.
                QHash<QString, Json> packed;
                while (std::optional<Json> line = nextPacked()) {
                    // With lines for chats A, A and C, chat A takes two and puts C back. Chat B
                    // meets C, puts it back again and gets nothing, and chat C then takes it.
                    if (jsonString(*line, "c") != source.chatId) {
                        pendingPacked = std::move(line);
                        break;
                    }
                    Json& byIndex = packed[jsonString(*line, "m")];
                    // The hash creates a null value for a message seen for the first time; it
                    // becomes an object before indexes are added.
                    if (byIndex.is_null()) byIndex = Json::object();
                    byIndex[jsonString(*line, "i").toStdString()] = jsonString(*line, "f");
                }
                std::optional<ArchiveRowCursor> cursor;
                do {
                    // The rows are loaded again instead of being kept from the first pass, so
                    // memory holds a page at a time.
                    auto loading = m_loadRows(source.chatId, cursor);
                    ArchiveRowPage page = co_await std::move(loading);
                    cursor = page.next;
                    if (page.rows.isEmpty()) continue;
                    // Counted before the next statement moves the rows into the job and leaves the
                    // page without them.
                    linesWritten += page.rows.size();
                    auto writing = runArchiveJob([&records, &packed, rows = std::move(page.rows)] {
                        writeOrThrow(records, encodeRecordPage(rows, packed));
                    });
                    co_await std::move(writing);
                } while (cursor);
            }
            // Checked before the close, which returns nothing and so could not report a failed
            // write.
            if (!records.flush()) throw AppException(QStringLiteral("cannot write %1").arg(records.fileName()));
            records.close();
        }

        run.check();
        ArchiveManifest manifest;
        manifest.formatVersion = kArchiveFormatVersion;
        manifest.appVersion = request.appVersion;
        manifest.ownerUserId = request.ownerUserId;
        manifest.exportedAt = request.exportTime.toMSecsSinceEpoch();
        // Compares what was chosen with what was offered, chats without messages included.
        // Choosing 3 of 3 is "all" even if one is empty and only 2 are listed.
        manifest.scope = archiveScopeOf(sourceCount, request.offeredCount);
        manifest.conversationCount = entries.size();
        // The lines actually written: a message stored between the two passes is counted too.
        manifest.messageCount = linesWritten;
        for (const ArchiveConversationEntry& entry : entries) {
            // Zero stands for no time, both in an entry and in the manifest so far, so it never
            // wins as the earliest. First times of 500, 0 and 300 give 300.
            if (entry.firstEmittedAt > 0 && (manifest.firstEmittedAt == 0 || entry.firstEmittedAt < manifest.firstEmittedAt))
                manifest.firstEmittedAt = entry.firstEmittedAt;
            manifest.lastEmittedAt = std::max(manifest.lastEmittedAt, entry.lastEmittedAt);
        }
        manifest.mediaIncluded = included;
        manifest.mediaExpired = expired;
        writeWholeFile(staging + QLatin1Char('/') + archiveentry::manifest, dumpJson(manifest.toJson()));
        writeWholeFile(staging + QLatin1Char('/') + archiveentry::conversations, encodeArchiveConversations(entries).toUtf8());

        run.check();
        run.report(ArchiveExportPhase::packing, 1, 2);
        QStringList items;
        for (const QString& name : {archiveentry::manifest, archiveentry::messages, archiveentry::conversations,
                                    archiveentry::media, archiveentry::chats}) {
            const QString path = staging + QLatin1Char('/') + name;
            // The media and chats folders are created only when something is put in them, so an
            // export can lack either one.
            if (QFileInfo::exists(path)) items.push_back(path);
        }
        auto zipping = m_zip(items, request.outputPath, request.cancel, request.exportTime.toMSecsSinceEpoch());
        outcome.zipPath = co_await std::move(zipping);
        outcome.manifest = manifest;
        run.report(ArchiveExportPhase::packing, 2, 2);
    } catch (const ZipCancelledException&) {
        // The zipper has its own cancel exception. It is turned into the exporter's, so callers
        // see one type wherever the cancel struck.
        failure = std::make_exception_ptr(ArchiveExportCancelled());
    } catch (...) {
        failure = std::current_exception();
    }
    // Hundreds of megabytes of attachments take seconds to delete: not on the UI thread.
    auto removing = runArchiveJob([staging] {
        // The folder is missing if the export stopped before creating it. After a success it goes
        // as well, so the output path must lie outside it.
        if (QFileInfo::exists(staging)) QDir(staging).removeRecursively();
    });
    co_await std::move(removing);
    if (failure) {
        // A cancelled or failed export leaves no archive behind either.
        if (!outcome.zipPath.isEmpty() || QFileInfo::exists(request.outputPath)) QFile::remove(request.outputPath);
        // Thrown on only after the clean-up, so the caller sees the original error with the work
        // files already dealt with.
        std::rethrow_exception(failure);
    }
    co_return outcome;
}

// The folder is created on each call, so callers can place files in it at once. It is shared by
// all exports, which keep apart by the names they choose inside it.
QString archiveWorkFolder() {
    const QString folder = AppPaths::cacheDir() + QStringLiteral("/chat_archive");
    makePrivateFolder(folder);
    return folder;
}

}  // namespace ostrel
