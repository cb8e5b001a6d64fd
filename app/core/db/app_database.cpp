/*
 * Builds per-user SQLite databases and removes or retires their files. Both factories end in a
 * DatabaseWorker::Setup holding two callbacks, one yielding the file path and one migrating the
 * schema, so forUser only composes a folder path and hands over a function that creates it later.
 * The delete and set-aside functions work directly on the files and never reach a worker, so a
 * database open on the same folder must be closed before they are called.
 */
#include "app/core/db/app_database.h"

#include "app/core/db/migrations.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/paths/app_paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace ostrel {

const QString AppDatabase::kFileName = QStringLiteral("messages.sqlite");

namespace {

const QStringList kSuffixes = {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};
const QString kSetAsidePrefix = QStringLiteral("messages-broken-");

QString userDirectory(const QString& ostrelDir, const QString& userId) {
    return ostrelDir + QLatin1Char('/') + AppDatabase::sanitizeUserId(userId);
}

}  // namespace

AppDatabase::AppDatabase(DatabaseWorker::Setup setup) : m_worker(std::move(setup)) {}

AppDatabase::~AppDatabase() = default;

std::shared_ptr<AppDatabase> AppDatabase::forUser(const QString& userId) {
    // Checked before the worker exists, so the caller gets this error directly and not from a
    // first statement.
    if (userId.isEmpty()) throw InvalidArgumentException(QStringLiteral("userId"), QStringLiteral("must be non-empty"));
    // The product folder is looked up here, on the caller's thread; the worker only creates the
    // user's own folder inside it when the first statement runs.
    const QString ostrelDir = AppPaths::ostrelDir();
    // The path is captured by value because the function outlives this call and its `userId`
    // reference.
    return inDirectory([directory = userDirectory(ostrelDir, userId)] {
        if (!ensurePrivateDir(directory))
            throw DatabaseException(QStringLiteral("cannot create the database folder ") + directory);
        return directory;
    });
}

std::shared_ptr<AppDatabase> AppDatabase::inDirectory(std::function<QString()> resolveDirectory) {
    DatabaseWorker::Setup setup;
    setup.name = kFileName;
    setup.resolvePath = [resolve = std::move(resolveDirectory)]() -> QString {
        return resolve() + QLatin1Char('/') + kFileName;
    };
    setup.prepare = [](Conn& conn) { migrateDatabase(conn); };
    // The constructor is private, which std::make_shared could not reach.
    return std::shared_ptr<AppDatabase>(new AppDatabase(std::move(setup)));
}

QString AppDatabase::sanitizeUserId(const QString& userId) {
    // For example "a.b/c" becomes "a_b_c": with no dot or separator left, the result is always a
    // single folder name.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_\\-]"));
    QString name = userId;
    return name.replace(unsafe, QStringLiteral("_"));
}

QString AppDatabase::directoryForUser(const QString& userId) {
    const QString directory = userDirectory(AppPaths::ostrelDir(), userId);
    ensurePrivateDir(directory);
    return directory;
}

void AppDatabase::deleteForUser(const QString& userId) {
    // An empty id would resolve to the product folder itself, not to a user's folder inside it.
    if (userId.isEmpty()) return;
    deleteInDirectory(directoryForUser(userId));
}

void AppDatabase::deleteInDirectory(const QString& directory) {
    for (const QString& suffix : kSuffixes) {
        const QString path = directory + QLatin1Char('/') + kFileName + suffix;
        if (QFile::exists(path)) QFile::remove(path);
    }
}

void AppDatabase::setAsideForUser(const QString& userId, qint64 nowMs) {
    if (userId.isEmpty()) return;
    setAsideInDirectory(directoryForUser(userId), nowMs);
}

void AppDatabase::setAsideInDirectory(const QString& directory, qint64 nowMs) {
    const QDir dir(directory);
    // The pattern covers the companions too, and cannot match the live files, whose names start
    // with "messages.".
    const QStringList earlier = dir.entryList({kSetAsidePrefix + QStringLiteral("*")}, QDir::Files | QDir::Hidden);
    for (const QString& name : earlier) QFile::remove(dir.filePath(name));

    // UTC with fixed-width fields and no colons: `nowMs` 0 gives "19700101T000000000Z".
    const QString stamp =
        QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC).toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
    const QString target = kSetAsidePrefix + stamp + QStringLiteral(".sqlite");
    QList<std::pair<QString, QString>> moved;
    for (const QString& suffix : kSuffixes) {
        const QString from = dir.filePath(kFileName + suffix);
        // A missing companion is normal, and a folder with none of the files ends without an
        // error.
        if (!QFile::exists(from)) continue;
        const QString to = dir.filePath(target + suffix);
        if (!QFile::rename(from, to)) {
            // A main file without its log (or the reverse) would be read as a different database.
            for (const auto& [original, renamed] : moved) QFile::rename(renamed, original);
            throw AppException(QStringLiteral("cannot move ") + from + QStringLiteral(" aside"));
        }
        // Recorded only after success, so if "-shm" fails, exactly the main file and "-wal" are
        // renamed back.
        moved.push_back({from, to});
    }
}

}  // namespace ostrel
