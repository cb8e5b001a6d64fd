#include "app/features/chat_archive/logic/archive_importer.h"

#include "app/features/chat_archive/logic/archive_worker.h"
#include "app/features/downloads/data/download_service.h"
#include "app/framework/json/json.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <algorithm>
#include <deque>
#include <memory>

namespace ostrel {

namespace {

std::optional<QString> readEntry(const QString& zipPath, const QString& name, qint64 bound) {
    return readZipEntryAsString(zipPath, name, bound);
}

const Json* archivedMediaOf(const HistorySyncMessage& record) {
    if (!record.metadata || !record.metadata->get().is_object()) return nullptr;
    const Json& metadata = record.metadata->get();
    const auto it = metadata.find(kArchivedMediaKey.toStdString());
    return it == metadata.end() ? nullptr : &*it;
}

/// Reads the record file a line at a time; any of "\n", "\r\n" and "\r" ends a line. Each byte is
/// looked at once, and a line longer than kArchiveRecordLineBound refuses the archive as soon as
/// that many bytes of it were read, so a crafted line costs neither time nor memory beyond the bound.
class RecordLines {
public:
    explicit RecordLines(const QString& path) : m_file(path) {
        if (!m_file.open(QIODevice::ReadOnly))
            throw AppException(QStringLiteral("cannot open %1: %2").arg(path, m_file.errorString()));
    }

    std::optional<QByteArray> next() {
        for (;;) {
            if (m_skipLf && m_start < m_buffer.size()) {
                if (m_buffer.at(m_start) == '\n') ++m_start;
                m_skipLf = false;
            }
            m_scan = std::max(m_scan, m_start);
            const char* data = m_buffer.constData();
            const qsizetype size = m_buffer.size();
            while (m_scan < size && data[m_scan] != '\n' && data[m_scan] != '\r') ++m_scan;
            if (m_scan - m_start > kArchiveRecordLineBound)
                throw ZipRefusedException(ZipRefusal::unsafeEntry, archiveentry::messages);
            if (m_scan < size) {
                QByteArray line = m_buffer.mid(m_start, m_scan - m_start);
                m_skipLf = data[m_scan] == '\r';
                m_start = m_scan + 1;
                return line;
            }
            if (!fill()) {
                if (m_start >= size) return std::nullopt;
                QByteArray line = m_buffer.mid(m_start);
                m_start = m_scan = size;
                return line;
            }
        }
    }

private:
    /// Drops what was handed out and appends the next chunk; the bytes kept are at most one
    /// unfinished line, which the bound keeps small.
    bool fill() {
        const QByteArray chunk = m_file.read(kChunk);
        if (chunk.isEmpty()) return false;
        m_buffer.remove(0, m_start);
        m_scan -= m_start;
        m_start = 0;
        m_buffer.append(chunk);
        return true;
    }

    static constexpr qint64 kChunk = qint64(1) << 20;
    QFile m_file;
    QByteArray m_buffer;
    qsizetype m_start = 0;
    /// Where the search for the end of the current line goes on: bytes before it hold no break.
    qsizetype m_scan = 0;
    bool m_skipLf = false;
};

/// Every "archived_media" value of the record file must be one plain file name: a value such as
/// "../../.ssh/id_rsa" would make the restore copy a file of the user into the downloads folder.
/// Throws ZipRefusedException naming the first offending value.
void checkRecordFile(const QString& path) {
    RecordLines lines(path);
    while (std::optional<QByteArray> line = lines.next()) {
        const std::optional<HistorySyncMessage> record = decodeArchiveRecordLine(*line);
        if (!record) continue;
        const Json* media = archivedMediaOf(*record);
        if (!media || !media->is_object()) continue;
        for (const auto& [key, value] : media->items()) {
            if (!value.is_string()) continue;
            const QString name = QString::fromStdString(value.get<std::string>());
            if (!name.isEmpty() && !isPlainArchiveFileName(name))
                throw ZipRefusedException(ZipRefusal::unsafeEntry, name);
        }
    }
}

/// Records handed on between two turns of the event loop.
constexpr int kRecordsPerTurn = 32;

struct InFlight {
    std::unique_ptr<HistorySyncMessage> record;
    QCoro::Task<void> committing;
};

}  // namespace

ArchivePreview readArchivePreview(const QString& userId, const QString& zipPath) {
    ArchivePreview preview;
    try {
        const std::optional<QString> manifestText = readEntry(zipPath, archiveentry::manifest, kArchiveManifestBound);
        if (!manifestText) return preview;
        const std::optional<Json> json = parseJsonObject(manifestText->toUtf8());
        if (!json) return preview;
        const std::optional<ArchiveManifest> manifest = ArchiveManifest::fromJson(*json);
        if (!manifest) return preview;
        preview.manifest = manifest;
        if (manifest->formatVersion > kArchiveFormatVersion) {
            preview.status = ArchivePreviewStatus::tooNew;
            return preview;
        }
        if (!archiveBelongsTo(*manifest, userId)) {
            preview.status = ArchivePreviewStatus::wrongAccount;
            return preview;
        }
        const std::optional<QString> conversations =
            readEntry(zipPath, archiveentry::conversations, kArchiveConversationsBound);
        preview.status = ArchivePreviewStatus::ok;
        if (conversations) preview.conversations = decodeArchiveConversations(*conversations);
        return preview;
    } catch (...) {
        // An unreadable, damaged or oversized file is simply not an archive to restore.
        return ArchivePreview{};
    }
}

QCoro::Task<ArchivePreview> previewArchive(QString userId, QString zipPath) {
    auto reading = runArchiveJob([userId, zipPath] { return readArchivePreview(userId, zipPath); });
    co_return co_await std::move(reading);
}

ArchiveImporter::ArchiveImporter(ArchiveImportServices services) : m_services(std::move(services)) {}

QCoro::Task<ArchiveImportOutcome> ArchiveImporter::importArchive(ArchiveImportRequest request) {
    const ArchiveImportServices& services = m_services;
    const QString folder = request.extractionFolder;
    const auto check = [&request] {
        if (request.cancel.isCancelled()) throw ArchiveImportCancelled();
    };
    ArchiveImportOutcome outcome;
    std::deque<InFlight> inFlight;
    QSet<QString> touched;
    // Records gone through, stored now or found stored already: what the progress counts.
    qint64 processed = 0;
    std::exception_ptr failure;
    const auto commitFront = [&]() -> QCoro::Task<void> {
        InFlight front = std::move(inFlight.front());
        inFlight.pop_front();
        co_await std::move(front.committing);
        ++outcome.imported;
        ++processed;
        if (request.onProgress) request.onProgress(processed, request.expected);
    };
    try {
        check();
        if (!QDir().mkpath(folder)) throw AppException(QStringLiteral("cannot create %1").arg(folder));
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        // Everything the archive names is checked before the first row is written: the chosen
        // chat ids become folder names, and the extraction refuses unsafe or damaged archives.
        QStringList wanted{archiveentry::messages};
        for (const QString& chatId : request.chatIds) {
            if (!isSafeArchiveChatId(chatId))
                throw ZipRefusedException(ZipRefusal::unsafeEntry, archiveentry::media + QLatin1Char('/') + chatId);
            wanted.push_back(archiveentry::media + QLatin1Char('/') + chatId + QLatin1Char('/'));
        }
        UnzipLimits limits = strictUnzipLimits();
        limits.freeBytes = services.freeBytes;
        try {
            auto extracting = extractZip(request.cancel, wanted, folder, request.zipPath, kDefaultUnzipByteBound, limits);
            co_await std::move(extracting);
        } catch (const ZipCancelledException&) {
            throw ArchiveImportCancelled();
        }
        check();
        const QString recordPath = folder + QLatin1Char('/') + archiveentry::messages;
        // An archive without a record file restores nothing.
        const bool hasRecords = QFileInfo::exists(recordPath);
        if (hasRecords) {
            auto checking = runArchiveJob([recordPath] { checkRecordFile(recordPath); });
            co_await std::move(checking);
        }

        // Replay in file order. Up to kArchiveReplayWindow records wait for their commit at once,
        // so the receiver stores them in full batches instead of one transaction each.
        const std::shared_ptr<RecordLines> lines = hasRecords ? std::make_shared<RecordLines>(recordPath) : nullptr;
        QSet<QString> prepared;
        QSet<QString> handedOn;
        bool more = hasRecords;
        while (more) {
            check();
            const QSet<QString> chosen = request.chatIds;
            auto reading = runArchiveJob([lines, chosen] {
                QList<HistorySyncMessage> records;
                bool rest = true;
                while (records.size() < kArchiveReplayWindow) {
                    std::optional<QByteArray> line = lines->next();
                    if (!line) {
                        rest = false;
                        break;
                    }
                    std::optional<HistorySyncMessage> record = decodeArchiveRecordLine(*line);
                    if (record && chosen.contains(record->chatId)) records.push_back(std::move(*record));
                }
                return std::make_pair(std::move(records), rest);
            });
            auto [records, rest] = co_await std::move(reading);
            more = rest;
            outcome.read += records.size();
            if (records.isEmpty()) continue;
            QSet<QString> stored;
            if (services.storedMessageIds) {
                QStringList ids;
                for (const HistorySyncMessage& record : records) ids.push_back(record.messageId);
                auto looking = services.storedMessageIds(ids);
                stored = co_await std::move(looking);
            }
            int sinceTurn = 0;
            for (HistorySyncMessage& record : records) {
                check();
                // Handing a record on parses its fragments on this thread: a window of them in one
                // go would hold up the UI for a frame or more.
                if (++sinceTurn >= kRecordsPerTurn) {
                    sinceTurn = 0;
                    auto turn = yieldToEventLoop();
                    co_await std::move(turn);
                }
                // A stored message is never rewritten by an archive, which may be old or crafted,
                // and it is not counted as restored: the outcome says what the device gained.
                if (stored.contains(record.messageId) || handedOn.contains(record.messageId)) {
                    ++processed;
                    if (request.onProgress) request.onProgress(processed, request.expected);
                    continue;
                }
                touched.insert(record.chatId);
                if (!prepared.contains(record.chatId)) {
                    prepared.insert(record.chatId);
                    if (services.prepareChat) {
                        auto preparing = services.prepareChat(record.chatId);
                        co_await std::move(preparing);
                    }
                }
                // Relocate packed attachments to the copies the media store keeps.
                if (const Json* media = archivedMediaOf(record); media && media->is_object() && !media->empty()) {
                    Json relocated = Json::object();
                    for (const auto& [key, value] : media->items()) {
                        if (!value.is_string()) continue;
                        const QString name = QString::fromStdString(value.get<std::string>());
                        if (name.isEmpty()) continue;
                        const QString source =
                            folder + QLatin1Char('/') + archiveentry::media + QLatin1Char('/') + record.chatId + QLatin1Char('/') + name;
                        if (!QFileInfo(source).isFile() || !services.storeMedia) continue;
                        std::optional<QString> copy;
                        try {
                            auto storing = services.storeMedia(source, record.chatId, name);
                            copy = co_await std::move(storing);
                        } catch (...) {
                            copy.reset();
                        }
                        if (copy && !copy->isEmpty()) relocated[key] = *copy;
                    }
                    Json metadata = record.metadata->get();
                    if (relocated.empty())
                        metadata.erase(kArchivedMediaKey.toStdString());
                    else
                        metadata[kArchivedMediaKey.toStdString()] = std::move(relocated);
                    record.metadata = metadata.empty() ? std::nullopt : std::optional<JsonValue>(JsonValue(std::move(metadata)));
                }
                handedOn.insert(record.messageId);
                InFlight next;
                next.record = std::make_unique<HistorySyncMessage>(std::move(record));
                next.committing = services.onMessage(*next.record);
                inFlight.push_back(std::move(next));
                if (qsizetype(inFlight.size()) >= kArchiveReplayWindow) {
                    auto committing = commitFront();
                    co_await std::move(committing);
                }
            }
        }
        while (!inFlight.empty()) {
            auto committing = commitFront();
            co_await std::move(committing);
        }
        outcome.conversations = touched.size();
    } catch (const ZipCancelledException&) {
        failure = std::make_exception_ptr(ArchiveImportCancelled());
    } catch (...) {
        failure = std::current_exception();
    }
    // Records already handed on finish their commit before their memory goes.
    while (!inFlight.empty()) {
        InFlight front = std::move(inFlight.front());
        inFlight.pop_front();
        try {
            co_await std::move(front.committing);
        } catch (...) {
        }
    }
    // The extracted attachments may take seconds to delete: not on the UI thread.
    auto removing = runArchiveJob([folder] {
        if (QFileInfo::exists(folder)) QDir(folder).removeRecursively();
    });
    co_await std::move(removing);
    if (failure) std::rethrow_exception(failure);
    co_return outcome;
}

ArchiveMediaStore archiveMediaStoreReusing(QString downloadsFolder, ArchiveMediaStore copy) {
    return [downloadsFolder, copy](QString sourceFile, QString chatId, QString fileName) -> QCoro::Task<std::optional<QString>> {
        // The copy of an earlier restore landed under the cleaned name.
        const QString existing = downloadsFolder + QLatin1Char('/') + DownloadService::safeDownloadName(fileName);
        auto comparing = runArchiveJob([sourceFile, existing] {
            const auto digest = [](const QString& path) -> QByteArray {
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly)) return {};
                QCryptographicHash hash(QCryptographicHash::Sha256);
                if (!hash.addData(&file)) return {};
                return hash.result();
            };
            if (!isPlainArchiveFileName(QFileInfo(existing).fileName()) || !QFileInfo(existing).isFile()) return false;
            if (QFileInfo(existing).size() != QFileInfo(sourceFile).size()) return false;
            const QByteArray mine = digest(existing);
            return !mine.isEmpty() && mine == digest(sourceFile);
        });
        if (co_await std::move(comparing)) co_return existing;
        auto storing = copy(sourceFile, chatId, fileName);
        co_return co_await std::move(storing);
    };
}

}  // namespace ostrel
