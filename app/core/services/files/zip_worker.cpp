/*
 * Packs and unpacks zip archives with libzip in blocking functions that poll a cancel flag.
 * Packing scans the sources into a list, checks it against the source cap, and gives libzip two
 * kinds of callback: FileFeed supplies a file's bytes and ArchiveSink takes the archive's, with
 * the file data moving inside zip_close. Unpacking opens the archive, selects entries by name
 * prefix, runs further checks when a limit is set, and writes entries one at a time under a shared
 * byte budget. JobCancelled, Refused and TotalExceeded are thrown to leave nested steps, and the
 * two run functions turn them into outcomes.
 */
#include "app/core/services/files/zip_worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace ostrel {
namespace {

// The most that one read takes, and so the work between two looks at the cancel flag while packing
// or extracting.
constexpr qint64 kCopyChunk = 64 * 1024;

QString libzipText(zip_error_t* error) { return QString::fromUtf8(zip_error_strerror(error)); }

QString libzipText(zip_t* archive) { return libzipText(zip_get_error(archive)); }

enum class NodeKind { missing, link, file, folder, other };

struct Node {
    NodeKind kind = NodeKind::missing;
    qint64 size = 0;
    mode_t mode = 0;
    time_t mtime = 0;
};

// Links are never followed: a link is reported as a link, whatever it points to.
Node inspect(const QString& path) {
    struct stat st {};
    // Whatever makes lstat fail, a parent folder without access included, the result is the
    // default Node with kind `missing`.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    Node node;
    node.size = st.st_size;
    node.mode = st.st_mode;
    node.mtime = st.st_mtime;
    if (S_ISLNK(st.st_mode)) node.kind = NodeKind::link;
    else if (S_ISREG(st.st_mode)) node.kind = NodeKind::file;
    else if (S_ISDIR(st.st_mode)) node.kind = NodeKind::folder;
    else node.kind = NodeKind::other;
    return node;
}

// A null flag means the job cannot be cancelled.
bool isCancelled(const ZipCancelFlag& flag) { return flag && flag->load(); }

// Unwinds from inside a scan or a copy to the run function, which reports the cancelled status.
struct JobCancelled {};

// ---------------------------------------------------------------------------------------------
// Scanning

struct ScannedFile {
    QString path;
    QString entryName;
    qint64 size = 0;
    mode_t mode = 0;
    time_t mtime = 0;
};

// What the scan found, complete before the first byte is written. Scanner fills it and
// writeArchive reads it.
struct Scan {
    QList<ScannedFile> files;
    /// Folder entries ("name/") in the order met.
    QStringList folders;
    /// Folders that some file lies in; they get no entry of their own.
    QSet<QString> impliedFolders;
    // The starting value of the outcome's skipped count; writeArchive adds the entries it has to
    // leave out.
    int skipped = 0;
    // The sum of the sizes lstat gave. It is compared with the source cap and is the 100 percent
    // mark of the progress.
    qint64 totalBytes = 0;
};

class Scanner {
public:
    Scanner(Scan& scan, const ZipCancelFlag& cancelled) : m_scan(scan), m_cancelled(cancelled) {}

    void addSource(const QString& sourcePath) {
        checkCancelled();
        // cleanPath drops a trailing "/". With it, the parent of "/d/pics/" would come out as
        // "/d/pics", and the entries would lose their leading "pics/".
        const QString path = QDir::cleanPath(QFileInfo(sourcePath).absoluteFilePath());
        const Node node = inspect(path);
        // Entry names are relative to the source's parent, so the source "/d/pics" gives
        // "pics/a.jpg" and not "a.jpg".
        const QString parent = QFileInfo(path).path();
        switch (node.kind) {
        case NodeKind::file: {
            const std::optional<QString> name = zipEntryName(path, parent);
            if (!name || shouldSkipZipEntry(*name)) {
                ++m_scan.skipped;
                return;
            }
            record(path, *name, node);
            return;
        }
        case NodeKind::folder:
            // walk records what lies below the folder, not the folder itself. An empty source
            // folder therefore adds nothing, and a job made up of such folders ends as
            // ZipRejection::empty.
            walk(path, parent);
            return;
        case NodeKind::link:
        case NodeKind::other:
        case NodeKind::missing:
            ++m_scan.skipped;
            return;
        }
    }

private:
    void checkCancelled() const {
        if (isCancelled(m_cancelled)) throw JobCancelled{};
    }

    // Every element below `folder` is looked at, also below folders that are themselves left
    // out, so each left-out element counts once.
    void walk(const QString& folder, const QString& root) {
        // Sorted by name, so entry order does not depend on the file system. System brings in
        // sockets, devices and broken links, which are then counted as skipped.
        const QStringList children =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& child : children) {
            checkCancelled();
            const QString path = folder + QLatin1Char('/') + child;
            const Node node = inspect(path);
            // Comes before the folder case, so a link to a folder is not entered and a link to a
            // parent cannot make the walk endless.
            if (node.kind == NodeKind::link) {
                ++m_scan.skipped;
                continue;
            }
            const std::optional<QString> name = zipEntryName(path, root);
            const bool leftOut = !name || shouldSkipZipEntry(*name);
            if (leftOut) ++m_scan.skipped;
            if (node.kind == NodeKind::folder) {
                if (!leftOut) m_scan.folders.push_back(*name + QLatin1Char('/'));
                walk(path, root);
            } else if (!leftOut) {
                // What is left here is a file or something that cannot be packed, such as a
                // socket, which is skipped despite its acceptable name.
                if (node.kind == NodeKind::file) record(path, *name, node);
                else ++m_scan.skipped;
            }
        }
    }

    void record(const QString& path, const QString& name, const Node& node) {
        m_scan.files.push_back(ScannedFile{path, name, node.size, node.mode, node.mtime});
        m_scan.totalBytes += node.size;
        // Adds each folder above the file: "a/b/c.txt" gives "a/b/" and "a/". The trailing slash
        // matches the form in `folders`, so writeArchive can look names up directly. The loop ends
        // at 0, because a start position of -1 would search from the end again.
        qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
        while (slash > 0) {
            m_scan.impliedFolders.insert(name.left(slash + 1));
            slash = name.lastIndexOf(QLatin1Char('/'), slash - 1);
        }
    }

    // Both refer to objects of runZipJob, which outlive the scanner.
    Scan& m_scan;
    const ZipCancelFlag& m_cancelled;
};

// ---------------------------------------------------------------------------------------------
// Writing

/// What the sources report while libzip copies them into the archive.
struct WriteProgress {
    ZipCancelFlag cancelled;
    ZipProgressSink sink;
    qint64 total = 0;
    qint64 done = 0;
    // Unset before the first report, so that even 0 percent is sent once.
    std::optional<qint64> lastPercent;
    /// A failure of ours, more precise than libzip's code for it.
    QString failure;
    /// The entry whose source could not be read, when that is what stopped the archive.
    std::optional<zip_uint64_t> unreadableEntry;

    // Reports when the whole percentage changes. With a total of 1000, files of 4, 3 and 5 bytes
    // bring it to 0, 0 and 1, so the sink is called for the first and the third.
    void fileWritten(qint64 size) {
        done += size;
        // The product is taken in 128 bits because done * 100 could exceed qint64. A job of empty
        // files has total 0 and counts as 100 percent instead of dividing by zero.
        const qint64 percent = total == 0 ? 100 : qint64(static_cast<__int128>(done) * 100 / total);
        if (lastPercent == percent) return;
        lastPercent = percent;
        if (sink) sink(done, total);
    }
};

/// The archive file itself, written in place at the output path. Once the archive would grow past
/// the cap the file is removed and the rest is only measured, so the rejection names the size the
/// whole archive has while the disk never holds more than the cap.
struct ArchiveSink {
    explicit ArchiveSink(const QString& path, qint64 cap) : file(path), cap(cap) { zip_error_init(&error); }
    ~ArchiveSink() { zip_error_fini(&error); }

    QFile file;
    qint64 cap;
    // Where the next write goes. It can lie before `extent`, since libzip seeks back to complete a
    // header once an entry's sizes are known.
    qint64 position = 0;
    // The furthest position written, which is the archive's size. It keeps growing after the file
    // has been dropped for the cap.
    qint64 extent = 0;
    bool overCap = false;
    zip_error_t error;
};

// Leaves the error where ZIP_SOURCE_ERROR will fetch it and returns the -1 that tells libzip a
// command failed.
zip_int64_t fail(zip_error_t* error, int code, int systemCode = 0) {
    zip_error_set(error, code, systemCode);
    return -1;
}

// libzip drives the output by commands: begin, then writes, seeks and tells, then commit or
// rollback. Position and extent are kept here rather than asked of the file, because past the cap
// there is no file.
zip_int64_t archiveSinkCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* sink = static_cast<ArchiveSink*>(userdata);
    switch (command) {
    case ZIP_SOURCE_STAT:
        // Always a new archive: nothing of an earlier file at the path is read. libzip takes
        // "read error, no such file" as the sign that the archive does not exist yet.
        return fail(&sink->error, ZIP_ER_READ, ENOENT);
    case ZIP_SOURCE_BEGIN_WRITE:
        // Each attempt begins from nothing. writeArchive may call zip_close again after a failure,
        // and the numbers and cap verdict of the earlier attempt must not carry over.
        if (!sink->file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail(&sink->error, ZIP_ER_OPEN, errno);
        sink->position = 0;
        sink->extent = 0;
        sink->overCap = false;
        return 0;
    case ZIP_SOURCE_WRITE: {
        // With a cap of 1000 and the position at 990, a write of 10 bytes fits and one of 11 drops
        // the file. The test uses the position, not the extent, so going back to complete a header
        // does not count twice.
        if (!sink->overCap && sink->position + qint64(length) > sink->cap) {
            sink->overCap = true;
            sink->file.close();
            sink->file.remove();
        }
        // Past the cap the full length is reported as written: a smaller count would make libzip
        // stop before the final size is known.
        qint64 written = qint64(length);
        if (!sink->overCap) {
            written = sink->file.write(static_cast<const char*>(data), qint64(length));
            if (written < 0) return fail(&sink->error, ZIP_ER_WRITE, errno);
        }
        sink->position += written;
        sink->extent = std::max(sink->extent, sink->position);
        return written;
    }
    case ZIP_SOURCE_SEEK_WRITE: {
        // The macro checks `length` against the argument struct; on a mismatch it sets the error
        // and yields null.
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &sink->error);
        if (!args) return -1;
        // 0 serves SEEK_SET; the other two modes start from the tracked numbers.
        qint64 base = 0;
        if (args->whence == SEEK_CUR) base = sink->position;
        else if (args->whence == SEEK_END) base = sink->extent;
        const qint64 target = base + args->offset;
        // Once the file is dropped, a seek moves the position alone.
        if (target < 0 || (!sink->overCap && !sink->file.seek(target))) return fail(&sink->error, ZIP_ER_SEEK, errno);
        sink->position = target;
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
        return sink->position;
    case ZIP_SOURCE_COMMIT_WRITE:
        // A success as far as libzip is concerned; writeArchive looks at `overCap` after zip_close
        // and reports the rejection.
        if (sink->overCap) return 0;
        if (!sink->file.flush()) return fail(&sink->error, ZIP_ER_WRITE, errno);
        sink->file.close();
        return 0;
    // A failed zip_close rolls back here, so its partial output goes; a retry creates the file
    // anew in BEGIN_WRITE.
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
        sink->file.close();
        sink->file.remove();
        return 0;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&sink->error, data, length);
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
    // Nothing to release: the sink is a local of writeArchive.
    case ZIP_SOURCE_FREE:
        return 0;
    default:
        // Reading the archive back is never needed for a new archive.
        return fail(&sink->error, ZIP_ER_OPNOTSUPP);
    }
}

/// One source file, read in chunks so a cancel stops even a large copy, and never past the size
/// it had when scanned (so the source cap holds for what is actually packed).
struct FileFeed {
    FileFeed(const ScannedFile& scanned, WriteProgress& progress) : file(scanned.path), scanned(scanned), progress(progress) {
        zip_error_init(&error);
    }
    ~FileFeed() { zip_error_fini(&error); }

    /// Marks this feed's entry as the one that could not be read.
    zip_int64_t unreadable(const QString& text, int code, int systemCode = 0) {
        // Read by the retry loop of writeArchive, which drops this entry and writes the archive
        // again.
        progress.failure = text;
        progress.unreadableEntry = entry;
        return fail(&error, code, systemCode);
    }

    QFile file;
    ScannedFile scanned;
    WriteProgress& progress;
    // Known once zip_file_add has returned. The file is read later, in zip_close, so `unreadable`
    // names the right entry.
    zip_uint64_t entry = 0;
    qint64 remaining = 0;
    // Keeps a file from being added to the progress twice when the archive is written again.
    bool reported = false;
    zip_error_t error;
};

zip_int64_t fileFeedCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* feed = static_cast<FileFeed*>(userdata);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        // A cancel goes through fail() and not unreadable(), since no entry is to blame and none
        // should be dropped for it.
        if (isCancelled(feed->progress.cancelled)) return fail(&feed->error, ZIP_ER_CANCELLED);
        // The archive is written again when an entry had to be left out: sources open once more.
        feed->file.close();
        if (!feed->file.open(QIODevice::ReadOnly))
            return feed->unreadable(QStringLiteral("cannot read %1: %2").arg(feed->scanned.path, feed->file.errorString()),
                                    ZIP_ER_OPEN, errno);
        // Reading is bounded by the scanned size: a file that has grown since is packed up to that
        // size and no further.
        feed->remaining = feed->scanned.size;
        return 0;
    case ZIP_SOURCE_READ: {
        if (isCancelled(feed->progress.cancelled)) return fail(&feed->error, ZIP_ER_CANCELLED);
        // The smallest of libzip's buffer, the bytes left and the chunk size: with 100 bytes left
        // and a buffer of 8192, 100 are read. With none left, the 0 returned next means the end of
        // the file.
        const qint64 wanted = std::min<qint64>(qint64(length), std::min(feed->remaining, kCopyChunk));
        if (wanted == 0) return 0;
        const qint64 got = feed->file.read(static_cast<char*>(data), wanted);
        if (got < 0)
            return feed->unreadable(QStringLiteral("cannot read %1: %2").arg(feed->scanned.path, feed->file.errorString()),
                                    ZIP_ER_READ, errno);
        // The file ended with bytes still owed. ZIP_SOURCE_STAT has already given libzip the
        // scanned size, so the entry cannot simply end early.
        if (got == 0)
            return feed->unreadable(QStringLiteral("%1 became shorter while it was packed").arg(feed->scanned.path),
                                    ZIP_ER_READ);
        feed->remaining -= got;
        return got;
    }
    case ZIP_SOURCE_CLOSE:
        feed->file.close();
        // Counts a file that was read to its scanned end, not one closed after an error or a
        // cancel. An empty file has nothing remaining from the start and counts as well.
        if (feed->remaining == 0 && !feed->reported) {
            feed->reported = true;
            feed->progress.fileWritten(feed->scanned.size);
        }
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &feed->error);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = zip_uint64_t(feed->scanned.size);
        st->mtime = feed->scanned.mtime;
        // Names the two fields filled in above; libzip takes the rest as unknown.
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&feed->error, data, length);
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_READABLE;
    case ZIP_SOURCE_FREE:
        return 0;
    default:
        return fail(&feed->error, ZIP_ER_OPNOTSUPP);
    }
}

// The Unix mode sits in the upper 16 bits of a zip entry's external attributes: mode 0100644
// becomes 0x81A40000. isLinkEntry reads the same bits back.
zip_uint32_t unixAttributes(mode_t mode) { return zip_uint32_t(mode & 0xffff) << 16; }

// Tried before an entry is added, which spares a failed write of the whole archive. A file that
// becomes unreadable later is left to the retry loop.
bool readable(const QString& path) {
    QFile probe(path);
    return probe.open(QIODevice::ReadOnly);
}

// `bytes` is the size that broke the limit: the sources' total or the archive's extent, and 0 for
// an empty job.
ZipJobOutcome rejected(ZipRejection reason, qint64 bytes, int skipped) {
    ZipJobOutcome outcome;
    outcome.status = ZipJobStatus::rejected;
    outcome.rejection = reason;
    outcome.bytes = bytes;
    outcome.skipped = skipped;
    return outcome;
}

ZipJobOutcome failed(QString text) {
    ZipJobOutcome outcome;
    outcome.status = ZipJobStatus::error;
    outcome.error = std::move(text);
    return outcome;
}

ZipJobOutcome writeArchive(const ZipJobRequest& request, const Scan& scan, const ZipCancelFlag& cancelled,
                           const ZipProgressSink& sink) {
    // `output`, `progress` and `feeds` must outlive the archive handle: libzip calls back into
    // them until the archive is closed or discarded.
    ArchiveSink output(request.outputPath, request.maxArchiveBytes);
    WriteProgress progress{cancelled, sink, scan.totalBytes};
    // Each feed has its own allocation, because libzip keeps the raw pointer while the vector
    // grows and moves its elements.
    std::vector<std::unique_ptr<FileFeed>> feeds;

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_function_create(&archiveSinkCallback, &output, &error);
    if (!target) {
        const QString text = libzipText(&error);
        zip_error_fini(&error);
        return failed(text);
    }
    zip_t* archive = zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        // A failed open leaves the source to the caller. After a successful one the archive owns
        // it, so the later paths do not free it.
        zip_source_free(target);
        const QString text = libzipText(&error);
        zip_error_fini(&error);
        return failed(text);
    }
    zip_error_fini(&error);

    int skipped = scan.skipped;
    int added = 0;
    const auto folderTime = time_t(request.folderTimeSecs);
    for (const QString& folder : scan.folders) {
        if (scan.impliedFolders.contains(folder)) continue;
        const zip_int64_t index = zip_dir_add(archive, folder.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
        // One folder entry that cannot be added, for instance because its name is already taken,
        // costs that entry and not the archive.
        if (index < 0) {
            ++skipped;
            continue;
        }
        zip_file_set_mtime(archive, zip_uint64_t(index), folderTime, 0);
        zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, unixAttributes(S_IFDIR | 0644));
    }
    for (const ScannedFile& file : scan.files) {
        if (isCancelled(cancelled)) {
            // No data has been written yet, so discarding the handle is enough and there is no
            // output file to remove.
            zip_discard(archive);
            return ZipJobOutcome{ZipJobStatus::cancelled};
        }
        if (!readable(file.path)) {
            ++skipped;
            continue;
        }
        feeds.push_back(std::make_unique<FileFeed>(file, progress));
        zip_source_t* source = zip_source_function(archive, &fileFeedCallback, feeds.back().get());
        if (!source) {
            ++skipped;
            continue;
        }
        const zip_int64_t index = zip_file_add(archive, file.entryName.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        // "/a/x.txt" and "/b/x.txt" both become "x.txt"; without ZIP_FL_OVERWRITE the second is
        // turned down and counted as skipped. The archive takes a source over only on success, so
        // it is freed here.
        if (index < 0) {
            zip_source_free(source);
            ++skipped;
            continue;
        }
        feeds.back()->entry = zip_uint64_t(index);
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, zip_uint32_t(request.compressionLevel));
        zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, unixAttributes(file.mode));
        ++added;
    }

    // libzip copies every source into the archive here. A file that cannot be read then is left
    // out like one that could not be added: libzip keeps the archive open after a failed close, so
    // the entry is dropped and the archive written again without it.
    for (;;) {
        // Cleared for each attempt, so a failure recorded earlier cannot get an entry dropped for
        // an unrelated error.
        progress.failure.clear();
        progress.unreadableEntry.reset();
        if (zip_close(archive) == 0) break;
        // Copied now, because zip_discard frees the archive together with its error.
        const QString text = libzipText(archive);
        // Each retry drops one entry, so there can be no more retries than files. The other
        // indices stay valid, as a deleted entry keeps its place until the archive is closed. With
        // three files and one lost, `added` ends at 2.
        if (!isCancelled(cancelled) && progress.unreadableEntry && zip_delete(archive, *progress.unreadableEntry) == 0) {
            ++skipped;
            --added;
            continue;
        }
        zip_discard(archive);
        QFile::remove(request.outputPath);
        if (isCancelled(cancelled)) return ZipJobOutcome{ZipJobStatus::cancelled};
        // The text recorded by a feed names the file, so it is preferred to libzip's general one.
        return failed(progress.failure.isEmpty() ? text : progress.failure);
    }
    if (output.overCap) {
        QFile::remove(request.outputPath);
        return rejected(ZipRejection::resultTooLarge, output.extent, skipped);
    }
    // libzip writes no file for an archive left without entries.
    if (added == 0 && !QFile::exists(request.outputPath)) return rejected(ZipRejection::empty, 0, skipped);
    ZipJobOutcome outcome;
    outcome.status = ZipJobStatus::ok;
    outcome.bytes = output.extent;
    // Folder entries are not counted: an archive of empty folders alone succeeds with 0 files.
    outcome.filesAdded = added;
    outcome.skipped = skipped;
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// Extracting

struct ArchiveCloser {
    // Discards instead of closing, since archives held this way are opened for reading and have
    // nothing to write back.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using EntryHandle = std::unique_ptr<zip_file_t, EntryCloser>;

/// Opens an archive for reading; the error text is set when it cannot be.
ArchiveHandle openForReading(const QString& path, QString* errorText, int flags = 0) {
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | flags, &code);
    if (!archive && errorText) {
        // zip_open reports a bare code, and a temporary error object is needed to turn it into
        // text.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        *errorText = QStringLiteral("cannot open %1: %2").arg(path, libzipText(&error));
        zip_error_fini(&error);
    }
    return ArchiveHandle(archive);
}

QString entryNameAt(zip_t* archive, zip_uint64_t index) {
    // libzip guesses the encoding of names not marked as UTF-8 and converts them. A name it cannot
    // give becomes empty, which the selection in runUnzipJob passes over.
    const char* name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    return name ? QString::fromUtf8(name) : QString();
}

bool isFolderEntry(const QString& name) { return name.endsWith(QLatin1Char('/')); }

bool isLinkEntry(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Attributes that cannot be read, or that come from a system other than Unix, do not mark an
    // entry as a link.
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

bool isWithin(const QString& path, const QString& root) {
    // The added "/" keeps "/out-old/x" from counting as inside "/out". A root that already ends in
    // "/", such as "/" itself, is used as it is.
    return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

// Thrown when the entries together hold more than maxBytes; it ends the job, not just the current
// entry.
struct TotalExceeded {};

class Extractor {
public:
    Extractor(zip_t* archive, const UnzipJobRequest& request, const ZipCancelFlag& cancelled)
        : m_archive(archive), m_request(request), m_cancelled(cancelled) {}

    /// Writes one entry; false when it was skipped. Throws JobCancelled or TotalExceeded.
    bool extract(zip_uint64_t index, const QString& name) {
        // Judges the name as text, before the disk is touched. Where the target's folder really
        // leads is tested below, once that folder exists.
        const std::optional<QString> target = safeExtractPath(name, m_request.destination);
        if (!target || isLinkEntry(m_archive, index)) return false;
        const QString parent = QFileInfo(*target).path();
        if (!QDir().mkpath(parent)) return false;
        // A folder already in the destination may be a link leading elsewhere.
        const QString canonicalRoot = QDir(m_request.destination).canonicalPath();
        // canonicalPath() resolves links and is empty for a path that does not exist. Both sides
        // are resolved, so a destination that is itself reached through a link still passes.
        if (canonicalRoot.isEmpty() || !isWithin(QDir(parent).canonicalPath(), canonicalRoot)) return false;
        const Node existing = inspect(*target);
        if (existing.kind == NodeKind::folder) return false;
        // Replacing removes a link itself, never what it points to.
        if (existing.kind != NodeKind::missing && !QFile::remove(*target)) return false;

        EntryHandle entry(zip_fopen_index(m_archive, index, 0));
        if (!entry) return false;
        const QByteArray encoded = QFile::encodeName(*target);
        // O_EXCL fails if something has appeared at the path since the removal above, a link
        // included, so the data goes into a file created by this call.
        const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        qint64 length = 0;
        bool complete = false;
        // A cancel or an exceeded budget leaves copy() as an exception; the half-written file is
        // closed and removed before it travels on.
        try {
            complete = copy(entry.get(), fd, length);
        } catch (...) {
            ::close(fd);
            ::unlink(encoded.constData());
            throw;
        }
        // A delayed write error may show only at close, so the entry is complete only once that
        // has succeeded.
        if (::close(fd) != 0) complete = false;
        if (!complete) {
            ::unlink(encoded.constData());
            return false;
        }
        m_bytes += length;
        return true;
    }

    qint64 bytes() const { return m_bytes; }
    /// An entry's data could not be read: cut short, or its checksum failed.
    bool readFailed() const { return m_readFailed; }

private:
    bool copy(zip_file_t* entry, int fd, qint64& length) {
        std::vector<char> buffer(kCopyChunk);
        for (;;) {
            if (isCancelled(m_cancelled)) throw JobCancelled{};
            const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
            // Remembered beyond this entry, so a strict job can tell a damaged archive from an
            // entry that could not be placed.
            if (got < 0) {
                m_readFailed = true;
                return false;
            }
            if (got == 0) return true;
            // One budget for the whole job, tested before writing: with maxBytes at 100 and 80
            // written, a chunk of 20 passes and one of 21 ends the job. It counts the bytes
            // actually unpacked, not the sizes the archive declares.
            if (m_written + got > m_request.maxBytes) throw TotalExceeded{};
            qint64 offset = 0;
            while (offset < got) {
                // write() may take just part of the buffer, hence the offset. EINTR means a signal
                // came before anything was written, so the same part is tried again.
                const ssize_t put = ::write(fd, buffer.data() + offset, size_t(got - offset));
                if (put < 0) {
                    if (errno == EINTR) continue;
                    return false;
                }
                offset += put;
            }
            m_written += got;
            length += got;
        }
    }

    zip_t* m_archive;
    const UnzipJobRequest& m_request;
    const ZipCancelFlag& m_cancelled;
    /// Everything written, also for entries that failed later: the bound counts what reached the disk.
    qint64 m_written = 0;
    // The bytes of completed entries, which become the outcome's count; `m_written` can be higher.
    qint64 m_bytes = 0;
    bool m_readFailed = false;
};

// Ends a strict extraction. `entry` is empty when the reason is the archive as a whole and not one
// of its entries.
struct Refused {
    ZipRefusal reason;
    QString entry;
};

/// A name a strict extraction accepts: relative, "/" between non-empty elements, none of them
/// "." or "..", no backslash, colon or control character.
bool isStrictlySafeEntryName(const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('/'))) return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() == 0x7f) return false;
    }
    // "a/b/" splits into "a", "b" and "", and passes; "a//b" has an empty element in the middle
    // and fails.
    const QStringList elements = name.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < elements.size(); ++i) {
        const QString& element = elements[i];
        // A folder entry ends in "/", leaving one empty last element.
        if (element.isEmpty() && i == elements.size() - 1 && i > 0) continue;
        if (element.isEmpty() || element == QLatin1String(".") || element == QLatin1String("..")) return false;
    }
    return true;
}

// The bytes 34 12 (hex) with size 2 give 0x1234. The cast to quint8 keeps a byte above 0x7F from
// being widened as a negative number. The caller makes sure that `at` + `size` lies within the
// array.
quint64 littleEndianAt(const QByteArray& bytes, qsizetype at, int size) {
    quint64 value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

/// The entry count an archive's end record declares (its zip64 record's when there is one); none
/// when no end record is found.
std::optional<qint64> declaredEntryCount(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // The end record (22 bytes) follows the central directory, with a comment of up to 65,535 bytes.
    const qint64 tailSize = std::min<qint64>(file.size(), 22 + 65535 + 20);
    // A file shorter than the tail is read whole, as the seek target is then 0. The 20 extra bytes
    // leave room for the zip64 locator ahead of the end record.
    if (!file.seek(file.size() - tailSize)) return std::nullopt;
    const QByteArray tail = file.read(tailSize);
    // The last match is taken because the end record closes the file. The check after it makes
    // sure its 22 fixed bytes lie within the tail.
    const qsizetype end = tail.lastIndexOf(QByteArray::fromRawData("PK\x05\x06", 4));
    if (end < 0 || end + 22 > tail.size()) return std::nullopt;
    // The total number of entries takes two bytes at offset 10 of the end record.
    const quint64 count = littleEndianAt(tail, end + 10, 2);
    // 0xFFFF says that the count is kept in the zip64 record. An archive of exactly 65,535 entries
    // may have no such record; it gives no count here and is counted after opening.
    if (count != 0xFFFF) return qint64(count);
    // The zip64 locator sits right before the end record and gives the zip64 record's offset.
    const qsizetype locator = end - 20;
    if (locator < 0 || tail.mid(locator, 4) != QByteArray::fromRawData("PK\x06\x07", 4)) return std::nullopt;
    // The locator holds the record's offset in eight bytes at its own offset 8. An offset that
    // leads nowhere useful ends as no count, through the seek or the signature test.
    if (!file.seek(qint64(littleEndianAt(tail, locator + 8, 8)))) return std::nullopt;
    const QByteArray record = file.read(56);
    if (record.size() < 56 || !record.startsWith(QByteArray::fromRawData("PK\x06\x06", 4))) return std::nullopt;
    // The 64-bit total is at offset 32. It is capped at the largest qint64, because a plain cast
    // could turn a huge count negative and let it pass for one below the limit.
    return qint64(std::min<quint64>(littleEndianAt(record, 32, 8), quint64(std::numeric_limits<qint64>::max())));
}

qint64 freeBytesOf(const UnzipLimits& limits, const QString& destination) {
    // A measure given with the limits takes the place of asking the file system.
    if (limits.freeBytes) return limits.freeBytes(destination);
    // The free space is asked of a path that exists: for "/data/new/x" with just "/data" present,
    // the loop below climbs to "/data".
    QString probe = QDir(destination).absolutePath();
    while (!QFileInfo::exists(probe) && probe != QLatin1String("/")) probe = QFileInfo(probe).path();
    return QStorageInfo(probe).bytesAvailable();
}

/// The checks of a strict extraction over the whole archive and its selected entries; nothing is
/// written before they pass.
void checkBeforeExtracting(zip_t* archive, const QList<std::pair<zip_uint64_t, QString>>& selected,
                           const UnzipJobRequest& request) {
    const UnzipLimits& limits = request.limits;
    qint64 declared = 0;
    for (const auto& [index, name] : selected) {
        if (limits.refuseUnsafe && !safeExtractPath(name, request.destination)) throw Refused{ZipRefusal::unsafeEntry, name};
        zip_stat_t stat;
        zip_stat_init(&stat);
        // Both sizes must be known, since the ratio and space checks rest on them.
        if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
            !(stat.valid & ZIP_STAT_COMP_SIZE))
            throw Refused{ZipRefusal::damaged, name};
        // Sizes are cut to half the qint64 range, so adding one to the running sum, which is cut
        // the same way, cannot overflow.
        const qint64 size = stat.size > zip_uint64_t(std::numeric_limits<qint64>::max() / 2)
                                ? std::numeric_limits<qint64>::max() / 2
                                : qint64(stat.size);
        declared = std::min(declared + size, std::numeric_limits<qint64>::max() / 2);
        // Integer division: with maxRatio at 100, an entry of 1,000,099 bytes counts as 10,000 and
        // passes from 10,000 packed bytes up, while 9,999 is refused. A packed size of 0 counts as
        // 1. Dividing the size avoids a product that could overflow.
        if (limits.maxRatio > 0 && size / limits.maxRatio > qint64(std::max<zip_uint64_t>(stat.comp_size, 1)))
            throw Refused{ZipRefusal::suspiciousRatio, name};
    }
    // The reserve is what must stay free: with 500 MB free and 100 MB reserved, 400 MB of declared
    // data still passes. A negative reserve turns the check off.
    if (limits.reserveBytes >= 0 && declared > freeBytesOf(limits, request.destination) - limits.reserveBytes)
        throw Refused{ZipRefusal::notEnoughSpace, {}};
}

}  // namespace

// "/d/pics/a.jpg" under "/d" gives "pics/a.jpg". A path outside `root` comes out with a ".."
// element and gives no name, and neither does `root` itself.
std::optional<QString> zipEntryName(const QString& path, const QString& root) {
    const QString relative = QDir(QDir::cleanPath(root)).relativeFilePath(QDir::cleanPath(path));
    if (relative.isEmpty() || relative == QLatin1String(".") || QDir::isAbsolutePath(relative)) return std::nullopt;
    const QStringList elements = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (elements.isEmpty() || elements.contains(QStringLiteral(".."))) return std::nullopt;
    return elements.join(QLatin1Char('/'));
}

bool shouldSkipZipEntry(const QString& name) {
    const QStringList elements = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // This folder name counts at any depth, the three file names below just as the last element:
    // "a/__MACOSX/b.txt" and "a/.DS_Store" are skipped, ".DS_Store/a.txt" is not.
    if (elements.contains(QStringLiteral("__MACOSX"))) return true;
    const QString base = elements.isEmpty() ? QString() : elements.last();
    return base == QLatin1String(".DS_Store") || base == QLatin1String("Thumbs.db") || base == QLatin1String("desktop.ini");
}

// Works on text alone: cleanPath folds ".." first, so "a/../b.txt" lands at "b.txt" in the
// destination, while "../x" leaves it and gives none. Links on the disk are left to Extractor.
std::optional<QString> safeExtractPath(const QString& entryName, const QString& destination) {
    if (entryName.isEmpty() || entryName.contains(QLatin1Char(':')) || entryName.startsWith(QLatin1Char('/')) ||
        entryName.startsWith(QLatin1Char('\\')))
        return std::nullopt;
    const QString root = QDir::cleanPath(QDir(destination).absolutePath());
    const QString target = QDir::cleanPath(root + QLatin1Char('/') + entryName);
    if (target == root || !isWithin(target, root)) return std::nullopt;
    return target;
}

ZipJobOutcome runZipJob(ZipJobRequest request, ZipCancelFlag cancelled, ZipProgressSink progress) {
    try {
        // The total is not known before the scan, so the first report carries -1 for it.
        if (progress) progress(0, -1);
        Scan scan;
        Scanner scanner(scan, cancelled);
        for (const QString& source : request.sourcePaths) scanner.addSource(source);
        // Both rejections come before writeArchive, so a file already at the output path has not
        // been touched. Sources that add up to exactly the cap are accepted.
        if (scan.files.isEmpty() && scan.folders.isEmpty()) return rejected(ZipRejection::empty, 0, scan.skipped);
        if (scan.totalBytes > request.maxSourceBytes)
            return rejected(ZipRejection::sourceTooLarge, scan.totalBytes, scan.skipped);
        return writeArchive(request, scan, cancelled, progress);
    } catch (const JobCancelled&) {
        // Comes from the scanner, when there is no output yet; writeArchive returns its own
        // cancelled outcome.
        return ZipJobOutcome{ZipJobStatus::cancelled};
    } catch (const std::exception& error) {
        QFile::remove(request.outputPath);
        return failed(QString::fromUtf8(error.what()));
    }
}

UnzipJobOutcome runUnzipJob(UnzipJobRequest request, ZipCancelFlag cancelled) {
    UnzipJobOutcome outcome;
    try {
        // One limit is enough to make the job strict. An entry that cannot be written then ends
        // the job, where a job without limits counts it as skipped and goes on.
        const bool strict = request.limits.refuseUnsafe || request.limits.maxEntries >= 0 ||
                            request.limits.maxRatio >= 0 || request.limits.reserveBytes >= 0;
        QString openError;
        // Opening builds a record per entry: an archive that declares too many is refused from its
        // end record alone.
        if (strict && request.limits.maxEntries >= 0) {
            const std::optional<qint64> declared = declaredEntryCount(request.zipPath);
            if (declared && *declared > request.limits.maxEntries) throw Refused{ZipRefusal::tooManyEntries, {}};
        }
        // ZIP_CHECKCONS makes libzip apply stricter consistency checks while opening, and an
        // archive that fails them does not open.
        ArchiveHandle archive = openForReading(request.zipPath, &openError, strict ? ZIP_CHECKCONS : 0);
        if (!archive) {
            if (strict) throw Refused{ZipRefusal::damaged, {}};
            outcome.error = openError;
            return outcome;
        }
        QList<std::pair<zip_uint64_t, QString>> selected;
        const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
        // Counted again on the opened archive, because the end record may have given no count or a
        // different one.
        if (request.limits.maxEntries >= 0 && count > request.limits.maxEntries)
            throw Refused{ZipRefusal::tooManyEntries, {}};
        for (zip_int64_t i = 0; i < count; ++i) {
            const QString name = entryNameAt(archive.get(), zip_uint64_t(i));
            // An archive from outside that holds one unsafe name or link anywhere is not trusted
            // for the rest either.
            if (request.limits.refuseUnsafe && (!isStrictlySafeEntryName(name) || isLinkEntry(archive.get(), zip_uint64_t(i))))
                throw Refused{ZipRefusal::unsafeEntry, name};
            // Folder entries are passed over. Extractor makes the parent folders a file needs, so
            // an empty folder in the archive is not created.
            if (name.isEmpty() || isFolderEntry(name)) continue;
            // A plain prefix match: "docs/" selects what lies below that folder, and "a" also
            // selects "ab.txt". The break keeps an entry that fits two prefixes from being
            // selected twice. With an empty list nothing is selected.
            for (const QString& wanted : request.wanted) {
                if (name.startsWith(wanted)) {
                    selected.push_back({zip_uint64_t(i), name});
                    break;
                }
            }
        }
        // Needed before extraction: Extractor resolves the destination with canonicalPath(), which
        // is empty for a missing folder.
        if (!QDir().mkpath(request.destination)) {
            outcome.error = QStringLiteral("cannot create %1").arg(request.destination);
            return outcome;
        }
        if (strict) checkBeforeExtracting(archive.get(), selected, request);
        Extractor extractor(archive.get(), request, cancelled);
        for (const auto& [index, name] : selected) {
            if (isCancelled(cancelled)) throw JobCancelled{};
            if (extractor.extract(index, name)) continue;
            // A strict job stops at the first entry that was not written; the ones extracted
            // before it stay in the destination.
            if (strict) throw Refused{extractor.readFailed() ? ZipRefusal::damaged : ZipRefusal::unsafeEntry, name};
            ++outcome.skipped;
        }
        outcome.status = ZipJobStatus::ok;
        outcome.extracted = int(selected.size()) - outcome.skipped;
        outcome.bytes = extractor.bytes();
        return outcome;
    } catch (const JobCancelled&) {
        // A new outcome, so counts gathered before the cancel are not reported.
        return UnzipJobOutcome{ZipJobStatus::cancelled};
    } catch (const Refused& refused) {
        outcome.status = ZipJobStatus::error;
        outcome.refusal = refused.reason;
        outcome.refusedEntry = refused.entry;
        outcome.error = toWire(refused.reason);
        return outcome;
    } catch (const TotalExceeded&) {
        outcome.status = ZipJobStatus::error;
        outcome.error = QStringLiteral("extraction stopped: the entries hold more than %1 bytes").arg(request.maxBytes);
        return outcome;
    } catch (const std::exception& error) {
        outcome.status = ZipJobStatus::error;
        outcome.error = QString::fromUtf8(error.what());
        return outcome;
    }
}

std::optional<QString> readZipEntryAsString(const QString& zipPath, const QString& entryName, qint64 maxBytes) {
    QString openError;
    ArchiveHandle archive = openForReading(zipPath, &openError);
    // A broken archive is the caller's to report; "no such entry" is only for a readable one.
    if (!archive) throw AppException(openError);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString name = entryNameAt(archive.get(), zip_uint64_t(i));
        // The name must match exactly, and the first such entry decides.
        if (name != entryName || isFolderEntry(name)) continue;
        // Declared after the archive handle and so closed before it, since locals are destroyed in
        // reverse order.
        EntryHandle entry(zip_fopen_index(archive.get(), zip_uint64_t(i), 0));
        if (!entry) throw AppException(QStringLiteral("cannot read %1 in %2: %3").arg(entryName, zipPath, libzipText(archive.get())));
        QByteArray content;
        std::vector<char> buffer(kCopyChunk);
        for (;;) {
            const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
            if (got < 0)
                throw AppException(QStringLiteral("cannot read %1 in %2: %3")
                                       .arg(entryName, zipPath, libzipText(zip_file_get_error(entry.get()))));
            if (got == 0) break;
            // Tested on unpacked bytes before they are appended, so the content does not grow past
            // maxBytes. An entry of exactly that size is still returned.
            if (content.size() + got > maxBytes)
                throw AppException(QStringLiteral("%1 in %2 holds more than %3 bytes").arg(entryName, zipPath).arg(maxBytes));
            content.append(buffer.data(), qsizetype(got));
        }
        // An empty entry gives the same answer as a missing one.
        if (content.isEmpty()) return std::nullopt;
        return QString::fromUtf8(content);
    }
    return std::nullopt;
}

}  // namespace ostrel
