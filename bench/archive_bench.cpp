// Chat archive export and restore at scale: 100,000 messages in 50 chats with 2,000 attachments
// of 100 KiB, exported by the app's exporter from a real per-user database (rows read page by
// page, the attachments copied from local files, the zip written by the zip service), then
// restored into an empty account through the history-sync receiver, and restored again (every
// message already stored). A 10,000-message export is measured first as the memory baseline.
//
// Figures per run: wall time; the process's peak resident memory during the run, after the peak
// was reset (/proc/self/clear_refs), as growth over the resident memory at the start; messages
// restored per second; and the longest gap between two ticks of a 1 ms timer on the UI thread,
// which is the longest the UI would have been held up.
#include "app/core/db/message_repository.h"
#include "app/core/db/recall_tombstone_repository.h"
#include "app/core/services/history_sync/history_sync_receiver.h"
#include "app/features/chat_archive/data/archivable_conversations.h"
#include "app/features/chat_archive/logic/archive_exporter.h"
#include "app/features/chat_archive/logic/archive_importer.h"
#include "app/features/chat_archive/logic/archive_plan.h"
#include "app/features/downloads/data/download_service.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/clock.h"
#include "app/l10n/app_localizations.h"
#include "bench/bench_database.h"
#include "bench/bench_main.h"
#include "bench/bench_stats.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

namespace ostrel::bench {
namespace {

// The chat ids cnv_000000 to cnv_000049 are built from this count separately in the fill, the
// export request and the import request. The three must keep the same format, or the export and
// restore would name chats that have no rows.
constexpr int kChats = 50;
constexpr int kAttachments = 2000;
// With kAttachments this makes 2,000 * 102,400 = 204,800,000 bytes, about 195 MiB of media per
// export. The 10,000-message export carries the same media as the full one, so the two differ only
// in their message count.
constexpr qint64 kAttachmentBytes = 100 * 1024;

// Reads one number from a line such as "VmRSS:   123456 kB": the name and colon are cut off, the
// padding trimmed, and the first word kept, here 123456. Returns -1 when the file cannot be opened
// or has no such field.
qint64 statusKiB(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(field + ':'))) return line.mid(field.size() + 1).trimmed().split(' ').front().toLongLong();
    return -1;
}

// Writing 5 makes the kernel set VmHWM back to the current resident size. Without it the peak
// would still hold that of the setup or of an earlier export in the same process.
void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

/// The longest gap between ticks of a 1 ms timer on this thread while it runs.
class StallProbe {
public:
    StallProbe() {
        m_clock.start();
        m_last = 0;
        // Ticks arrive only while this thread's event loop turns, so work that holds the thread
        // shows up as a late tick. Ticks at 5 ms and 45 ms record a gap of 40 ms that ended at 45
        // ms. A gap is recorded by the tick that closes it, and the first one counts from
        // construction. The lambda holds this, which is sound because the timer is a member and
        // its connection ends with the probe.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (now - m_last > m_longest) {
                m_longest = now - m_last;
                m_longestEnd = now;
            }
            m_last = now;
        });
        m_timer.start(1);
    }
    double longestMs() const { return double(m_longest) / 1e6; }
    /// When the longest gap ended, in ms since the probe started.
    double longestEndMs() const { return double(m_longestEnd) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_longestEnd = 0;
};

/// `messages` messages spread over kChats chats; every (messages / attachments)-th message carries
/// an image whose file lies in `mediaDir`.
void fillArchiveHistory(AppDatabase& db, int messages, int attachments) {
    // The counts are captured by value because the lambda belongs to a task that runTask drives
    // further down. Chats and messages go in as one transaction.
    auto fill = db.transaction([messages, attachments](Tx& tx) {
        QList<SqlParams> chats;
        QList<SqlParams> rows;
        const qint64 base = 1767225600000;
        for (int c = 0; c < kChats; ++c)
            chats.push_back({QStringLiteral("cnv_%1").arg(c, 6, 10, QLatin1Char('0')), QStringLiteral("Friend %1").arg(c), base});
        // 100,000 messages with 2,000 attachments give a step of 50, and 10,000 give 5. A step of
        // 50 equals kChats, so all images of the full export fall in chat 0, while a step of 5
        // spreads them over ten chats. With no attachments, or fewer messages than attachments,
        // the step is 0 and no message carries an image.
        const int every = attachments > 0 ? messages / attachments : 0;
        for (int m = 0; m < messages; ++m) {
            const int c = m % kChats;
            QString body = QStringLiteral(R"([{"kind":"text","text":"Message %1 of a normal chat, long enough to read"}])").arg(m);
            // The last test keeps the file number within the files written: 10,007 messages have a
            // step of 5, and message 10,000 would otherwise name file 2000, one past the last.
            if (every > 0 && m % every == 0 && m / every < attachments)
                body = QStringLiteral(R"([{"kind":"image","url":"/media/%1","name":"photo-%1.jpg"}])").arg(m / every);
            // Messages lie one second apart, and m is widened before the multiplication because m
            // * 1000 would overflow an int beyond about 2.1 million messages. The seven-digit
            // padding lets ids sort as text in message order.
            rows.push_back({QStringLiteral("msg-%1").arg(m, 7, 10, QLatin1Char('0')), QStringLiteral("cnv_%1").arg(c, 6, 10, QLatin1Char('0')),
                            QStringLiteral("usr_%1").arg(m % 2 ? c : 0), QVariant(), base + qint64(m) * 1000, QStringLiteral("normal"), body,
                            QVariant(), QVariant(), QVariant(), QVariant(), 0});
        }
        // Chat rows go in first, so each message names a chat that already exists.
        tx.execMany(QStringLiteral("INSERT INTO chats (chat_id, title, cached_at) VALUES (?, ?, ?)"), chats);
        insertMessages(tx, rows);
    });
    runTask(std::move(fill), std::chrono::minutes(10));
}

struct ExportFigures {
    double seconds = 0;
    double peakGrowthMiB = 0;
    double stallMs = 0;
    QString zip;
    qint64 zipBytes = 0;
};

// Builds the media, the database and the request first, then times exportArchive alone.
// Everything, the zip included, lies under the folder, so the caller must keep that folder for as
// long as it uses the returned path.
ExportFigures exportAll(const QString& folder, int messages) {
    QDir().mkpath(folder + "/db");
    QDir().mkpath(folder + "/media");
    // Photo-like bytes that deflate cannot shrink (a run of one byte would also read as a zip bomb).
    QByteArray bytes(kAttachmentBytes, Qt::Uninitialized);
    quint32 seed = 7;
    for (int i = 0; i < kAttachments; ++i) {
        for (qsizetype b = 0; b < bytes.size(); ++b) {
            // Unsigned arithmetic wraps by definition, and the top byte is taken because the low
            // bits of such a generator repeat after short cycles. The seed is fixed, so each run
            // gets the same bytes, and it carries on from file to file, so the files differ from
            // one another.
            seed = seed * 1664525u + 1013904223u;
            bytes[b] = char(seed >> 24);
        }
        QFile file(folder + QStringLiteral("/media/%1").arg(i));
        if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    }
    std::shared_ptr<AppDatabase> db = databaseIn(folder + "/db");
    fillArchiveHistory(*db, messages, kAttachments);
    auto tombstones = std::make_shared<RecallTombstoneRepository>(db, std::make_shared<SystemClock>());
    QList<ArchiveChatSource> sources;
    for (int c = 0; c < kChats; ++c) {
        ArchivableChat chat;
        chat.chatId = QStringLiteral("cnv_%1").arg(c, 6, 10, QLatin1Char('0'));
        chat.title = QStringLiteral("Friend %1").arg(c);
        chat.type = QStringLiteral("direct");
        sources.push_back(buildArchiveChatSource(chat, activeAppLocalizations(), QStringLiteral("usr_0"), QStringLiteral("Me")));
    }
    const QString mediaDir = folder + "/media";
    // Stands in for a download: the last part of the url is the file name, so "/media/17" becomes
    // file 17 in the media folder. The url is read without a check, which holds because each image
    // row written above has one.
    ArchiveExporter exporter(archiveRowLoader(db, tombstones), [mediaDir](ArchiveMediaRef ref) -> QCoro::Task<std::optional<QString>> {
        co_return mediaDir + QLatin1Char('/') + ref.url->section(QLatin1Char('/'), -1);
    });
    ArchiveExportRequest request;
    request.sources = sources;
    request.exportTime = QDateTime::currentDateTime();
    request.stagingFolder = folder + "/staging";
    request.offeredCount = kChats;
    request.ownerUserId = QStringLiteral("usr_0");
    request.outputPath = folder + "/out.zip";
    if (qEnvironmentVariableIsSet("ARCHIVE_BENCH_TRACE")) {
        // The timer is shared because the progress callback outlives this block.
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        request.onProgress = [started](const ArchiveExportProgress& p) {
            qInfo() << "progress" << started->elapsed() << int(p.phase) << p.done << p.total;
        };
    }

    ExportFigures figures;
    // Sampled after the setup, so memory the database and the files already hold is not counted as
    // growth. A start of 200,000 KiB and a peak of 251,200 KiB give 50 MiB.
    const qint64 startKiB = statusKiB("VmRSS");
    resetPeak();
    QElapsedTimer clock;
    clock.start();
    {
        StallProbe stalls;
        const ArchiveExportOutcome outcome = runOnEventLoop(exporter.exportArchive(request));
        figures.stallMs = stalls.longestMs();
        if (qEnvironmentVariableIsSet("ARCHIVE_BENCH_TRACE")) qInfo() << "export stall ends at" << stalls.longestEndMs();
        figures.zip = outcome.zipPath;
    }
    figures.seconds = double(clock.nsecsElapsed()) / 1e9;
    figures.peakGrowthMiB = double(statusKiB("VmHWM") - startKiB) / 1024.0;
    figures.zipBytes = QFileInfo(figures.zip).size();
    runTask(db->close());
    return figures;
}

struct ImportFigures {
    double seconds = 0;
    double stallMs = 0;
    qint64 imported = 0;
};

// Runs one restore through the importer, with the callbacks bound to the given database. The
// database and folder belong to the caller, so a second call with the same pair meets what the
// first one stored.
ImportFigures importInto(const std::shared_ptr<AppDatabase>& db, const QString& zip, const QString& folder) {
    auto systemClock = std::make_shared<SystemClock>();
    auto tombstones = std::make_shared<RecallTombstoneRepository>(db, systemClock);
    auto receiver = std::make_shared<HistorySyncReceiver>(std::make_shared<ChatMessageRepository>(db), tombstones);
    const QString downloads = folder + "/Downloads";
    QDir().mkpath(downloads);
    ArchiveImportServices services;
    services.onMessage = [receiver](const HistorySyncMessage& record) { return receiver->onMessage(record); };
    // The app's own downloads service copies the attachments, as a restore in the app does.
    auto service = std::make_shared<DownloadService>(
        DownloadService::Dependencies{.defaultDir = [downloads] { return downloads; }, .tempDir = folder});
    services.storeMedia = archiveMediaStoreReusing(
        downloads, [service](QString source, QString, QString name) -> QCoro::Task<std::optional<QString>> {
            // A failed copy becomes an empty result, so the exception does not pass into the
            // importer.
            try {
                auto importing = service->importLocalFile(std::move(source), std::move(name));
                co_return co_await std::move(importing);
            } catch (...) {
                co_return std::nullopt;
            }
        });
    services.storedMessageIds = [db](QStringList ids) { return archiveStoredMessageIds(db, ids); };
    services.prepareChat = [db, systemClock](QString chatId) {
        return ensureChatRow(db, QString(), chatId, chatId, QStringLiteral("direct"), systemClock->nowMs());
    };
    QSet<QString> chats;
    for (int c = 0; c < kChats; ++c) chats.insert(QStringLiteral("cnv_%1").arg(c, 6, 10, QLatin1Char('0')));
    ArchiveImportRequest request;
    request.chatIds = chats;
    request.extractionFolder = folder + "/extract";
    request.zipPath = zip;
    ArchiveImporter importer(services);
    ImportFigures figures;
    QElapsedTimer clock;
    clock.start();
    StallProbe stalls;
    figures.imported = runOnEventLoop(importer.importArchive(request)).imported;
    figures.stallMs = stalls.longestMs();
    if (qEnvironmentVariableIsSet("ARCHIVE_BENCH_TRACE")) qInfo() << "import stall ends at" << stalls.longestEndMs();
    figures.seconds = double(clock.nsecsElapsed()) / 1e9;
    return figures;
}

void BM_ArchiveExportAndRestore(benchmark::State& state) {
    for (auto _ : state) {
        QTemporaryDir small;
        const ExportFigures baseline = exportAll(small.path(), 10000);
        QTemporaryDir big;
        // An unset or non-numeric variable reads as 0 and falls back to 100,000. The counters keep
        // their export100k names whatever count is chosen.
        const int messages = qEnvironmentVariableIntValue("ARCHIVE_BENCH_MESSAGES");
        const ExportFigures full = exportAll(big.path(), messages > 0 ? messages : 100000);
        QTemporaryDir target;
        QDir().mkpath(target.filePath("db"));
        std::shared_ptr<AppDatabase> db = databaseIn(target.filePath("db"));
        const ImportFigures first = importInto(db, full.zip, target.path());
        // Same database, zip and folder as the first restore, so this one measures messages that
        // are already there.
        const ImportFigures again = importInto(db, full.zip, target.path());
        // Closed while the temporary folder still exists, since the folder is deleted at the end
        // of the iteration.
        runTask(db->close());
        state.counters["export10k_s"] = baseline.seconds;
        state.counters["export10k_peak_growth_MiB"] = baseline.peakGrowthMiB;
        state.counters["export10k_stall_ms"] = baseline.stallMs;
        state.counters["export100k_s"] = full.seconds;
        state.counters["export100k_peak_growth_MiB"] = full.peakGrowthMiB;
        state.counters["export100k_stall_ms"] = full.stallMs;
        state.counters["zip_MiB"] = double(full.zipBytes) / 1048576.0;
        state.counters["import_s"] = first.seconds;
        state.counters["import_msgs_per_s"] = double(first.imported) / first.seconds;
        state.counters["import_stall_ms"] = first.stallMs;
        state.counters["reimport_s"] = again.seconds;
        state.counters["reimport_msgs_per_s"] = double(again.imported) / again.seconds;
        state.counters["reimport_stall_ms"] = again.stallMs;
    }
}
// Real time is reported because CPU time would leave out the waits on disk. One iteration is
// enough work, as it holds two exports and two restores.
BENCHMARK(BM_ArchiveExportAndRestore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace ostrel::bench

int main(int argc, char** argv) { return ostrel::bench::runWithEventLoop(argc, argv); }
