/*
 * Checks how a user's database is located, opened, retried and replaced, from the path helpers up
 * to the opener that joins them. A handle can exist before its file does, because the first job on
 * it does the opening. The text of an open error decides what follows: a passing error is retried
 * after fixed waits, a permanent one leads at once to moving the files aside and a single fresh
 * attempt. The retry tests play scripted outcomes on fake time, while the location and opener
 * tests work with real files in temporary folders.
 */
#include "app/core/db/database_open.h"
#include "app/core/db/user_database_opener.h"
#include "app/framework/time/scheduler.h"
#include "tests/core/db/db_test_support.h"
#include "tests/support/message_capture.h"
#include "tests/support/temp_roots.h"

#include <QFile>
#include <sys/stat.h>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace ostrel {
namespace {

using namespace test;

// The file is closed when the function returns, so its content is there for whatever opens it
// next.
void writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// Gives an empty array when the file cannot be opened, so a missing file fails a comparison with
// expected content.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Letters, digits, underscore and hyphen stay, and each other character here becomes one
// underscore. Replacing dots and slashes keeps an id such as "../.." from leading out of the
// parent folder. Replacement goes by character and not by byte: the two umlauts take four bytes in
// UTF-8 but give two underscores.
TEST(DatabaseLocation, UserIdsBecomeSafeFolderNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"usr_01HZX-abc", "usr_01HZX-abc"},
        {"tenant/usr:1", "tenant_usr_1"},
        {"../..", "_____"},
        {"a b.c\\d", "a_b_c_d"},
        {"ÄÖ", "__"},
    };
    for (const auto& [id, folder] : cases) EXPECT_EQ(AppDatabase::sanitizeUserId(QString::fromUtf8(id)), folder) << id;
}

TEST(DatabaseLocation, EmptyUserIdIsRefused) {
    // Caught by hand, not with EXPECT_THROW, so that the argument name and the reason can be
    // checked too.
    try {
        AppDatabase::forUser(QString());
        FAIL() << "no exception";
    } catch (const InvalidArgumentException& e) {
        EXPECT_EQ(e.name(), "userId");
        EXPECT_EQ(e.reason(), "must be non-empty");
    }
}

TEST(DatabaseLocation, FileAppearsOnlyWithTheFirstStatement) {
    TempRoots roots;
    auto db = AppDatabase::forUser(QStringLiteral("usr/7"));
    const QString folder = roots.path() + QStringLiteral("/support/ostrel/usr_7");
    EXPECT_FALSE(QFile::exists(folder));
    // Any job will do: reading the schema version is enough to create the folder and the file.
    runJob(*db, [](Conn& c) { return readSchemaVersion(c); });
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/messages.sqlite")));
    EXPECT_EQ(AppDatabase::directoryForUser(QStringLiteral("usr/7")), folder);
    closeNow(*db);

    writeFile(folder + QStringLiteral("/other.txt"), "keep");
    // Deletion takes the database files only. The folder and a file that is not part of the
    // database stay.
    AppDatabase::deleteForUser(QStringLiteral("usr/7"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"other.txt"});
}

TEST(DatabaseLocation, TheDatabaseAndItsJournalsAreOwnerOnly) {
    TempRoots roots;
    // Under this mask a new file would normally get mode 0644, so 0600 can only come from the code
    // under test. The mask holds for the whole process and is put back at the end.
    const mode_t previous = ::umask(022);
    // Gives -1 for a file that does not exist, so a missing journal cannot pass as owner-only.
    const auto modeOf = [](const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
    };
    const QString folder = roots.path() + QStringLiteral("/support/ostrel/usr_8");
    const QStringList files{"messages.sqlite", "messages.sqlite-wal", "messages.sqlite-shm"};
    {
        auto db = AppDatabase::forUser(QStringLiteral("usr_8"));
        runJob(*db, [](Conn& c) { return readSchemaVersion(c); });
        // Checked while the database is open, because SQLite normally removes the -wal and -shm
        // files when the last connection closes.
        for (const QString& name : files) EXPECT_EQ(modeOf(folder + QLatin1Char('/') + name), 0600) << name.toStdString();
        closeNow(*db);
    }
    // A database left by a version that created it with the default mode is narrowed at its next open.
    QFile::setPermissions(folder + QStringLiteral("/messages.sqlite"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // The main file has mode 0644 at this point. The first job must narrow it, and the journals
    // that appear with it must be owner-only as well.
    auto db = AppDatabase::forUser(QStringLiteral("usr_8"));
    runJob(*db, [](Conn& c) { return readSchemaVersion(c); });
    for (const QString& name : files) EXPECT_EQ(modeOf(folder + QLatin1Char('/') + name), 0600) << name.toStdString();
    closeNow(*db);
    ::umask(previous);
}

// Letter case does not matter, and the words may stand within a longer message. A locked or
// unopenable file counts as passing, since a later attempt may succeed; a damaged file or a schema
// that does not fit will not mend by waiting.
TEST(OpenErrors, PermanentErrorsAreRecognisedByTheirWords) {
    const std::pair<const char*, bool> cases[] = {
        {"file is not a database (Unable to execute statement)", true},
        {"database disk image is MALFORMED", true},
        {"duplicate column name: avatar_url", true},
        {"no such column: remark", true},
        {"database is locked", false},
        {"unable to open database file", false},
    };
    for (const auto& [text, permanent] : cases) {
        EXPECT_EQ(isPermanentDbOpenError(QString::fromUtf8(text)), permanent) << text;
        // The overload that takes an exception must agree with the one that takes its text.
        EXPECT_EQ(isPermanentDbOpenError(std::make_exception_ptr(DatabaseException(QString::fromUtf8(text)))),
                  permanent);
    }
}

/// An open action that plays a script of outcomes: "ok", or an error text to throw.
struct ScriptedOpen {
    QStringList script;
    int attempts = 0;
    QList<qint64> attemptTimes;
    // Optional: without a scheduler the attempts are counted but their times are not recorded.
    FakeScheduler* scheduler = nullptr;

    // Being a coroutine, it keeps a scripted error in its task, and the error comes out where the
    // task is awaited, as with a real open.
    QCoro::Task<DatabaseHandle> attempt() {
        if (scheduler) attemptTimes << scheduler->nowMs();
        // Past the end of the script the outcome is "ok", so a script lists only the failures and
        // an empty one opens at once.
        const QString outcome = script.value(attempts++, QStringLiteral("ok"));
        if (outcome != QLatin1String("ok")) throw DatabaseException(outcome);
        co_return databaseIn(QStringLiteral("/nonexistent"));  // never used, so never opened
    }
};

TEST(OpenWithRetry, TransientErrorRetriesOnTheFixedBackOff) {
    FakeScheduler scheduler;
    const qint64 start = scheduler.nowMs();
    auto open = std::make_shared<ScriptedOpen>();
    open->scheduler = &scheduler;
    // The error goes away after one second.
    open->script = {"database is locked", "database is locked", "database is locked"};
    // The lambda shares ownership of the script, which therefore lives as long as the actions that
    // are moved into the retry task.
    OpenActions actions{[open] { return open->attempt(); },
                        [&scheduler](std::chrono::milliseconds d) { return scheduler.sleep(d); }};
    const DatabaseHandle db = runTaskOnFakeTime(openWithRetry(std::move(actions)), scheduler);
    EXPECT_NE(db, nullptr);
    QList<qint64> offsets;
    for (qint64 t : open->attemptTimes) offsets << t - start;
    // The waits are 150, 350 and 700 ms, which puts the attempts at 0, 150, 500 and 1200. The
    // third still fails at 500 and the fourth succeeds.
    EXPECT_EQ(offsets, (QList<qint64>{0, 150, 500, 1200}));
}

// The attempts counted include the fresh one after a rebuild. In the third case "locked" is
// retried, "no such column: x" triggers the rebuild, and the third attempt runs past the script
// and opens. A second permanent error does not start another rebuild, and when the files cannot be
// moved there is no fresh attempt.
TEST(OpenWithRetry, RebuildRunsOnlyAfterAPermanentError) {
    struct Case {
        const char* name;
        QStringList script;
        bool setAsideFails;
        bool opened;
        int attempts;
        int rebuilds;
    };
    const Case cases[] = {
        {"five transient failures give up", {"locked", "locked", "locked", "locked", "locked"}, false, false, 5, 0},
        {"permanent error rebuilds at once", {"file is not a database"}, false, true, 2, 1},
        {"permanent error after transient ones", {"locked", "no such column: x"}, false, true, 3, 1},
        {"failed fresh attempt gives none", {"malformed", "malformed"}, false, false, 2, 1},
        {"files that cannot be moved are kept", {"malformed"}, true, false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeScheduler scheduler;
        auto open = std::make_shared<ScriptedOpen>();
        open->script = c.script;
        int rebuilds = 0;
        int setAsides = 0;
        QString rebuildError;
        OpenActions actions{[open] { return open->attempt(); },
                            [&scheduler](std::chrono::milliseconds d) { return scheduler.sleep(d); }};
        RebuildActions rebuild{[&](std::exception_ptr error) {
                                   ++rebuilds;
                                   rebuildError = describeException(error);
                               },
                               [&] {
                                   // Counted before the throw, so a failed move still counts as
                                   // one that was tried.
                                   ++setAsides;
                                   if (c.setAsideFails) throw AppException(QStringLiteral("read-only folder"));
                               }};
        MessageCapture capture;
        const DatabaseHandle db =
            runTaskOnFakeTime(openWithRetryAndRebuild(std::move(actions), std::move(rebuild)), scheduler);
        // Giving up shows as a null handle, not as an exception.
        EXPECT_EQ(db != nullptr, c.opened);
        EXPECT_EQ(open->attempts, c.attempts);
        EXPECT_EQ(rebuilds, c.rebuilds);
        EXPECT_EQ(setAsides, c.rebuilds);
        // The callback must receive the error that caused the rebuild: in the third case the
        // missing column, not the "locked" before it.
        EXPECT_EQ(isPermanentDbOpenError(rebuildError), c.rebuilds > 0) << rebuildError.toStdString();
    }
}

TEST(DatabaseLocation, SetAsideMovesTheFileWithItsLogAndKeepsOneGeneration) {
    QTemporaryDir dir;
    const auto path = [&](const char* name) { return dir.filePath(QString::fromUtf8(name)); };
    // An earlier set-aside database with its log. Both must go when a new one is set aside, so
    // that damaged copies do not pile up.
    writeFile(path("messages-broken-20200101T000000000Z.sqlite"), "older");
    writeFile(path("messages-broken-20200101T000000000Z.sqlite-wal"), "older wal");
    writeFile(path("notes.txt"), "unrelated");
    writeFile(path("messages.sqlite"), "main");
    // The log can hold committed changes that are not yet in the main file, so it has to move
    // along under the matching name.
    writeFile(path("messages.sqlite-wal"), "wal");
    writeFile(path("messages.sqlite-shm"), "shm");

    // The time is passed in and written to the name in UTC down to the millisecond: 5:06:07.089 on
    // 4 March 2026 becomes 20260304T050607089Z.
    AppDatabase::setAsideInDirectory(dir.path(),
                                     QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC).toMSecsSinceEpoch());

    QStringList files = QDir(dir.path()).entryList(QDir::Files);
    files.sort();
    EXPECT_EQ(files, (QStringList{"messages-broken-20260304T050607089Z.sqlite",
                                  "messages-broken-20260304T050607089Z.sqlite-shm",
                                  "messages-broken-20260304T050607089Z.sqlite-wal", "notes.txt"}));
    // The contents show that each file was moved under its own suffix and not created anew or
    // mixed up.
    EXPECT_EQ(readFile(path("messages-broken-20260304T050607089Z.sqlite")), "main");
    EXPECT_EQ(readFile(path("messages-broken-20260304T050607089Z.sqlite-wal")), "wal");
    EXPECT_EQ(readFile(path("messages-broken-20260304T050607089Z.sqlite-shm")), "shm");
}

class UserDatabaseOpenerTest : public ::testing::Test {
protected:
    QString folder() const { return m_roots.path() + QStringLiteral("/support/ostrel/usr_1"); }
    QString file(const QString& name = AppDatabase::kFileName) const { return folder() + QLatin1Char('/') + name; }

    TempRoots m_roots;
    std::shared_ptr<FakeScheduler> m_scheduler = std::make_shared<FakeScheduler>();
};

TEST_F(UserDatabaseOpenerTest, FileThatIsNotADatabaseIsSetAsideAndRebuiltWithoutWaiting) {
    QDir().mkpath(folder());
    // Bytes without a SQLite header, which give the permanent "not a database" error on the first
    // attempt.
    writeFile(file(), QByteArray(4096, 'x'));

    auto opener = UserDatabaseOpener::create(QStringLiteral("usr_1"), m_scheduler);
    MessageCapture capture;
    // Real-time run on a scheduler nobody advances: any retry wait would never end.
    const DatabaseHandle db = runTask(opener->open(), 5s);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(opener->held(), db);
    EXPECT_TRUE(capture.text().contains("db unopenable for user=usr_1 (")) << capture.text().toStdString();
    // The replacement is a working database with the current schema, not just an empty file.
    EXPECT_EQ(runJob(*db, [](Conn& c) { return readSchemaVersion(c); }), kSchemaVersion);

    // The stamp comes from the scheduler's clock. Nobody has advanced it, so the name can be
    // worked out after the fact.
    const QString stamp = QDateTime::fromMSecsSinceEpoch(m_scheduler->nowMs(), Qt::UTC)
                              .toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
    const QString aside = QStringLiteral("messages-broken-") + stamp + QStringLiteral(".sqlite");
    // The damaged file is kept byte for byte under its new name.
    EXPECT_EQ(readFile(file(aside)), QByteArray(4096, 'x'));

    opener->dispose();
    EXPECT_EQ(opener->held(), nullptr);
    // Awaited, so that the file is closed before the temporary folder is removed.
    runTask(db->close());
}

TEST_F(UserDatabaseOpenerTest, DisposedWhileOpeningYieldsNoneAndClosesTheFile) {
    auto opener = UserDatabaseOpener::create(QStringLiteral("usr_1"), m_scheduler);
    // The task starts running when it is created, so the opener already holds the handle it is
    // trying before anything is awaited.
    auto opening = opener->open();
    const DatabaseHandle attempted = opener->held();
    ASSERT_NE(attempted, nullptr);
    opener->dispose();
    // Disposal wins over the attempt: the caller gets null even if the file could be opened.
    EXPECT_EQ(runTask(std::move(opening)), nullptr);
    // The test's own copy of the handle makes it possible to see that the abandoned database was
    // closed and not left open.
    EXPECT_TRUE(attempted->isClosed());
}

}  // namespace
}  // namespace ostrel
