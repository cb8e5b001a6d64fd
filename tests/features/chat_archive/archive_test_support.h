/*
 * Gives a test a whole device in one temporary folder: a database, downloads, a work folder and
 * the services around them. Tests fill it with chats, messages and fetchable files, export them to
 * a zip in the work folder, and restore a zip through services that write to the same database and
 * downloads. The repositories and the receiver share one database, so what an import commits can
 * be read back through the snapshot and count helpers. Calls that run a job or a task wait for its
 * result, so a test can be written as plain sequential steps.
 */
#pragma once

// One device's store for archive tests: a real per-user SQLite file, its history-sync receiver, a
// downloads folder, and the exporter and importer wired the way the app wires them.
#include "app/core/db/message_repository.h"
#include "app/core/db/recall_tombstone_repository.h"
#include "app/core/services/history_sync/history_sync_receiver.h"
#include "app/features/chat_archive/data/archivable_conversations.h"
#include "app/features/chat_archive/logic/archive_exporter.h"
#include "app/features/chat_archive/logic/archive_importer.h"
#include "app/features/chat_archive/logic/archive_plan.h"
#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"
#include "app/l10n/app_localizations.h"
#include "tests/core/db/db_test_support.h"
#include "tests/core/services/zip/zip_test_support.h"

#include <QDateTime>
#include <QHash>
#include <QTemporaryDir>
#include <chrono>

namespace ostrel::test {

// The values go in without escaping, so they must not contain quotes or backslashes. An empty name
// leaves the key out altogether, which is how a test gets an attachment without a name.
inline QString mediaJson(const QString& kind, const QString& url, const QString& name = {}) {
    QString json = QStringLiteral(R"({"kind":"%1","url":"%2")").arg(kind, url);
    if (!name.isEmpty()) json += QStringLiteral(R"(,"name":"%1")").arg(name);
    return json + QLatin1Char('}');
}

inline QString textJson(const QString& text) { return QStringLiteral(R"({"kind":"text","text":"%1"})").arg(text); }

struct ArchiveDevice {
    // Declared first because the members below take their paths from it. Members are destroyed in
    // reverse order, so the folder is also removed last.
    QTemporaryDir dir;
    // The members from here on are built in this order, each from earlier ones: the repositories
    // need the database, and the receiver needs both repositories.
    std::shared_ptr<AppDatabase> db = databaseIn(dir.filePath("db"));
    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    std::shared_ptr<ChatMessageRepository> repository = std::make_shared<ChatMessageRepository>(db);
    std::shared_ptr<RecallTombstoneRepository> tombstones = std::make_shared<RecallTombstoneRepository>(db, clock);
    std::shared_ptr<HistorySyncReceiver> receiver = std::make_shared<HistorySyncReceiver>(repository, tombstones);
    QString downloads = dir.filePath("Downloads");
    QString work = dir.filePath("work");
    /// url → the local file the fetcher hands out; a url not here cannot be fetched.
    QHash<QString, QString> files;

    ArchiveDevice() {
        QDir().mkpath(downloads);
        QDir().mkpath(work);
    }
    // The database is closed before the members go, so its file is no longer in use when the
    // temporary folder is deleted.
    ~ArchiveDevice() { closeNow(*db); }

    void chat(const QString& chatId, const QString& title = {}, const QString& type = QStringLiteral("direct")) {
        // An existing row is left as it is, so a second call for the same chat does not change its
        // title or type.
        runJob(*db, [=](Conn& c) {
            c.exec(QStringLiteral("INSERT OR IGNORE INTO chats (chat_id, type, title, cached_at) VALUES (?, ?, ?, 0)"),
                   {chatId, type, title});
        });
    }
    /// A message of "u-1" (or `sender`) whose body holds the given fragment objects.
    void message(const QString& chatId, const QString& id, qint64 emittedAt, const QStringList& fragments,
                 const QString& sender = QStringLiteral("u-1")) {
        const QString body = QLatin1Char('[') + fragments.join(QLatin1Char(',')) + QLatin1Char(']');
        runJob(*db, [=](Conn& c) {
            c.exec(QStringLiteral("INSERT INTO messages (id, chat_id, sender_id, emitted_at, body_json) VALUES (?, ?, ?, ?, ?)"),
                   {id, chatId, sender, emittedAt, body});
        });
    }
    /// Many text messages at once, ids "<chat>-m<n>" one second apart.
    void textMessages(const QString& chatId, int count, qint64 start = 1700000000000) {
        // One transaction for all rows keeps large counts fast, as there is no separate commit for
        // each message.
        runTask(db->transaction([=](Tx& tx) {
            QList<SqlParams> rows;
            // The number in the id is padded to six digits, so sorting by text equals sorting by
            // number: for chat c1, message 12 is "c1-m000012". Every third message, starting with
            // the first, comes from "u-1" and the others from "u-2".
            for (int i = 0; i < count; ++i)
                rows.push_back(SqlParams{QString(chatId + QStringLiteral("-m") + QString::number(i).rightJustified(6, '0')), chatId,
                                         i % 3 == 0 ? QStringLiteral("u-1") : QStringLiteral("u-2"), start + qint64(i) * 1000,
                                         QString(QLatin1Char('[') + textJson(QStringLiteral("line %1").arg(i)) + QLatin1Char(']'))});
            tx.execMany(QStringLiteral("INSERT INTO messages (id, chat_id, sender_id, emitted_at, body_json) VALUES (?, ?, ?, ?, ?)"),
                        rows);
        }));
    }
    void file(const QString& url, const QByteArray& content) {
        // The local name is the number of files registered so far, which keeps it independent of
        // the characters in the url.
        const QString path = dir.filePath("remote/" + QString::number(files.size()));
        writeFile(path, content);
        files.insert(url, path);
    }

    qint64 count(const QString& sql) {
        return runJob(*db, [sql](Conn& c) {
            // Reads the first column of the first row, and gives -1 if there is no row, which
            // cannot be mistaken for a real count.
            return c.selectOne(sql, {}, [](const SqlRow& row) { return row.integer(0); }).value_or(-1);
        });
    }
    /// Every stored message as id → (body, metadata), to see that nothing changed.
    QMap<QString, QString> snapshot() {
        // The map is sorted by key, so two snapshots compare equal whatever order the database
        // returned the rows in.
        return runJob(*db, [](Conn& c) {
            QMap<QString, QString> rows;
            c.forEach(QStringLiteral("SELECT id, body_json, metadata_json, chat_id FROM messages"), {}, [&](const SqlRow& row) {
                // Chat id, body and metadata are joined into one value, so a change in one of them
                // makes the comparison fail.
                rows.insert(row.text(0), row.text(3) + "|" + row.text(1) + "|" + row.text(2));
            });
            // Chats share the map with the messages; the "chat:" prefix keeps their keys apart
            // from message ids.
            c.forEach(QStringLiteral("SELECT chat_id, title FROM chats"), {},
                      [&](const SqlRow& row) { rows.insert("chat:" + row.text(0), row.text(1)); });
            return rows;
        });
    }

    ArchiveChatSource source(const QString& chatId, const QString& title, const QString& type = QStringLiteral("direct")) {
        ArchivableChat chat;
        chat.chatId = chatId;
        chat.title = title;
        chat.type = type;
        // The owner is "u-1", the default sender of the messages, and matches the owner id used
        // for the export.
        return buildArchiveChatSource(chat, activeAppLocalizations(), QStringLiteral("u-1"), QStringLiteral("Me"));
    }

    ArchiveExporter exporter() {
        // The fetcher captures this device, so the exporter must not outlive it. A url that was
        // not registered gives no file, which is how a test simulates an attachment that has
        // expired.
        return ArchiveExporter(archiveRowLoader(db, tombstones), [this](ArchiveMediaRef ref) -> QCoro::Task<std::optional<QString>> {
            if (ref.url && files.contains(*ref.url)) co_return files.value(*ref.url);
            co_return std::nullopt;
        });
    }

    ArchiveExportOutcome exportChats(const QList<ArchiveChatSource>& sources, QList<ArchiveExportProgress>* progress = nullptr,
                                     std::function<void(const ArchiveExportProgress&)> onProgress = {}) {
        ArchiveExportRequest request;
        request.appVersion = "1.0.0+7";
        request.sources = sources;
        // A fixed time makes exports repeatable and independent of the day on which the test runs.
        request.exportTime = QDateTime::fromMSecsSinceEpoch(1800000000000);
        request.onProgress = [progress, onProgress](const ArchiveExportProgress& p) {
            if (progress) progress->push_back(p);
            if (onProgress) onProgress(p);
        };
        request.stagingFolder = work + "/staging";
        // The request looks as if the user had chosen all the chats on offer.
        request.offeredCount = sources.size();
        request.ownerUserId = "u-1";
        request.outputPath = work + "/out.zip";
        // Kept in a variable so that it lives until the task has finished; the next line waits for
        // that.
        ArchiveExporter exporting = exporter();
        return runTask(exporting.exportArchive(request), std::chrono::seconds(120));
    }

    // Returns a fresh set of services, so a test can swap one of them, such as the free space or
    // the media store, and leave the rest real.
    ArchiveImportServices importServices() {
        ArchiveImportServices services;
        services.onMessage = [receiver = receiver](const HistorySyncMessage& record) { return receiver->onMessage(record); };
        // The downloads folder's import: a free name, never overwriting.
        services.storeMedia = [this](QString source, QString, QString name) -> QCoro::Task<std::optional<QString>> {
            QString target = downloads + "/" + name;
            // If "a.png" is taken, "2-a.png" is tried, then "3-a.png", until a name is free.
            for (int n = 2; QFileInfo::exists(target); ++n) target = downloads + "/" + QString::number(n) + "-" + name;
            // A failed copy is reported as no path instead of an error, so the importer can go on
            // without that attachment.
            if (!QFile::copy(source, target)) co_return std::nullopt;
            co_return target;
        };
        services.storedMessageIds = [db = db](QStringList ids) { return archiveStoredMessageIds(db, ids); };
        // A chat that is missing gets the title "restored " plus its id, which lets a test tell a
        // row made here from one that was there before.
        services.prepareChat = [db = db, clock = clock](QString chatId) {
            return ensureChatRow(db, QString(), chatId, QStringLiteral("restored ") + chatId, QStringLiteral("direct"),
                                 clock->nowMs());
        };
        services.freeBytes = [](const QString&) { return qint64(64) << 30; };
        return services;
    }

    ArchiveImportOutcome importZip(const QString& zip, const QSet<QString>& chatIds, ArchiveImportServices services,
                                   QList<qint64>* progress = nullptr) {
        ArchiveImportRequest request;
        request.chatIds = chatIds;
        request.expected = 0;
        // Records just the number done; the second argument is ignored.
        request.onProgress = [progress](qint64 done, qint64) {
            if (progress) progress->push_back(done);
        };
        request.extractionFolder = work + "/extract";
        request.zipPath = zip;
        // The importer takes over the services and stays in scope until the task below has
        // finished.
        ArchiveImporter importer(std::move(services));
        return runTask(importer.importArchive(request), std::chrono::seconds(120));
    }
    ArchiveImportOutcome importZip(const QString& zip, const QSet<QString>& chatIds) {
        return importZip(zip, chatIds, importServices());
    }
};

}  // namespace ostrel::test
