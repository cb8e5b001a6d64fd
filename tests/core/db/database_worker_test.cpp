/*
 * Drives a database worker over SQLite files in temporary folders and checks what a caller can
 * rely on: job order, thread affinity, error delivery, rollback, statement reuse and closing. A
 * test posts lambdas that receive the worker's connection or transaction; the returned task
 * carries the result or exception back, and runTask waits for it. The fixture creates one table
 * and closes the worker afterwards, unless the test has already dropped it. Since jobs run in
 * turn, a later job can read what earlier ones committed. The last test builds its own worker
 * because it needs an open that fails first.
 */
#include "tests/core/db/db_test_support.h"

#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

using namespace std::chrono_literals;

namespace ostrel {
namespace {

using namespace test;

/// A statement that runs for minutes unless interrupted.
const QString kEndlessQuery = QStringLiteral(
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000000000) SELECT count(*) FROM n");

class DatabaseWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        worker = rawWorker(m_dir.filePath(QStringLiteral("w.sqlite")));
        // UNIQUE gives the tests a cheap way to make a statement fail: inserting the same value
        // twice.
        runJob(*worker, [](Conn& c) { c.exec(QStringLiteral("CREATE TABLE t (v INTEGER NOT NULL UNIQUE)")); });
    }
    void TearDown() override {
        // Tests that reset the worker themselves leave a null pointer here, so there is nothing
        // left to close.
        if (worker) closeNow(*worker);
    }

    // Reads through a job of its own, so it sees the work of jobs awaited before it. The sorting
    // makes the expected lists independent of insertion order.
    QList<qint64> values() {
        return runJob(*worker, [](Conn& c) {
            return c.select(QStringLiteral("SELECT v FROM t ORDER BY v"), {},
                            [](const SqlRow& r) { return r.integer(0); });
        });
    }

    // Declared before the worker, so it is destroyed after it and the folder outlives the database
    // file's user.
    QTemporaryDir m_dir;
    std::unique_ptr<DatabaseWorker> worker;
};

// Written by jobs on the worker thread and read by the test once every job has been awaited. The
// mutex also keeps the record intact should jobs ever run on more than one thread, which is the
// failure the test looks for.
struct Trace {
    std::mutex mutex;
    QList<int> order;
    QSet<QThread*> threads;
    void note(int step) {
        std::lock_guard lock(mutex);
        order << step;
        threads.insert(QThread::currentThread());
    }
};

QCoro::Task<QList<bool>> postThreeAndAwait(DatabaseWorker& worker, std::shared_ptr<Trace> trace) {
    std::vector<QCoro::Task<int>> tasks;
    // All three jobs are started before the first await, so they queue behind one another instead
    // of being handed over one at a time.
    for (int step = 1; step <= 3; ++step)
        tasks.push_back(worker.run([trace, step](Conn&) {
            trace->note(step);
            return step;
        }));
    QList<bool> resumedOnCaller;
    for (auto& task : tasks) {
        co_await std::move(task);
        // Checked after every await, since each one is a separate resumption that could land on
        // the worker thread.
        resumedOnCaller << (QThread::currentThread() == qApp->thread());
    }
    co_return resumedOnCaller;
}

TEST_F(DatabaseWorkerTest, JobsRunInOrderOnTheWorkerAndResumeOnTheCaller) {
    auto trace = std::make_shared<Trace>();
    const QList<bool> resumed = runTask(postThreeAndAwait(*worker, trace));
    EXPECT_EQ(trace->order, (QList<int>{1, 2, 3}));
    // An assertion rather than an expectation, because the next line dereferences the first
    // element of the set.
    ASSERT_EQ(trace->threads.size(), 1);
    EXPECT_NE(*trace->threads.begin(), qApp->thread());
    EXPECT_EQ(resumed, (QList<bool>{true, true, true}));
}

// The worker is woken only when a job finds the queue empty: bursts posted from several threads
// while it is busy must still all run, each answered on its own thread.
TEST_F(DatabaseWorkerTest, BurstsPostedFromSeveralThreadsAllRun) {
    constexpr int kThreads = 4;
    constexpr qint64 kJobsEach = 300;
    std::atomic<qint64> sum{0};
    std::atomic<int> failures{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(QThread::create([this, t, &sum, &failures] {
            std::vector<QCoro::Task<qint64>> jobs;
            for (qint64 i = 0; i < kJobsEach; ++i) {
                // Gives every job its own number: thread 2, job 5 returns 2 * 300 + 5 = 605, and
                // all threads together cover 0 to 1199.
                const qint64 value = t * kJobsEach + i;
                jobs.push_back(worker->run([value](Conn&) { return value; }));
            }
            for (auto& job : jobs) {
                // An exception leaving the thread function would end the process, so failures are
                // counted and checked on the main thread.
                try {
                    sum += runTask(std::move(job), 30s);
                } catch (...) {
                    ++failures;
                }
            }
        }));
        threads.back()->start();
    }
    for (auto& thread : threads) ASSERT_TRUE(thread->wait(60000));
    EXPECT_EQ(failures, 0);
    const qint64 count = kThreads * kJobsEach;
    // The numbers 0 to 1199, once each, add up to 1200 * 1199 / 2 = 719400.
    EXPECT_EQ(sum, count * (count - 1) / 2);
}

TEST_F(DatabaseWorkerTest, ExceptionsInsideJobsReachTheAwaitingCaller) {
    try {
        // The lambda only throws, so without the explicit return type it would be deduced as void.
        runJob(*worker, [](Conn&) -> int { throw AppException(QStringLiteral("boom")); });
        FAIL() << "no exception";
    } catch (const AppException& e) {
        EXPECT_EQ(e.message(), "boom");
    }
    try {
        runJob(*worker, [](Conn& c) { c.exec(QStringLiteral("SELECT * FROM missing")); });
        FAIL() << "no exception";
    } catch (const DatabaseException& e) {
        EXPECT_TRUE(e.message().contains("no such table: missing")) << e.message().toStdString();
    }
    // The worker carries on after failures.
    runJob(*worker, [](Conn& c) { c.exec(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {1}); });
    EXPECT_EQ(values(), (QList<qint64>{1}));
}

TEST_F(DatabaseWorkerTest, TransactionsCommitOrRollBackWhole) {
    // The second insert throws out of the lambda, which must take the valid first insert back as
    // well.
    EXPECT_THROW(runTask(worker->transaction([](Tx& tx) {
                     tx.exec(QStringLiteral("INSERT INTO t (v) VALUES (1)"));
                     tx.exec(QStringLiteral("INSERT INTO t (v) VALUES (1)"));  // unique violation
                 })),
                 DatabaseException);
    EXPECT_TRUE(values().isEmpty());

    // A failing nested transaction undoes only its own work.
    const int result = runTask(worker->transaction([](Tx& tx) {
        tx.exec(QStringLiteral("INSERT INTO t (v) VALUES (10)"));
        // The exception is caught inside the outer lambda; if it escaped, the outer transaction
        // would fail too and 10 would be lost.
        try {
            tx.transaction([](Tx& inner) {
                inner.exec(QStringLiteral("INSERT INTO t (v) VALUES (11)"));
                throw AppException(QStringLiteral("inner failure"));
            });
        } catch (const AppException&) {
        }
        // Runs after the failed nested transaction to show that the outer one can still nest and
        // commit. The table ends with 10 and 12, without 11.
        tx.transaction([](Tx& inner) { inner.exec(QStringLiteral("INSERT INTO t (v) VALUES (12)")); });
        return 7;
    }));
    EXPECT_EQ(result, 7);
    EXPECT_EQ(values(), (QList<qint64>{10, 12}));
}

TEST_F(DatabaseWorkerTest, KeptStatementsGiveFreshResultsNestedAfterFailuresAndWhenReadInPart) {
    runJob(*worker, [](Conn& c) {
        c.execMany(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {{1}, {2}, {3}});
    });
    const QString atLeast = QStringLiteral("SELECT v FROM t WHERE v >= ? ORDER BY v");
    // The same query inside its own rows: the outer run keeps its place.
    const QList<qint64> nested = runJob(*worker, [atLeast](Conn& c) {
        QList<qint64> seen;
        c.forEach(atLeast, {2}, [&](const SqlRow& row) {
            const qint64 v = row.integer(0);
            // For v >= 2 the outer rows are 2 and 3. The inner query finds two rows from 2 and one
            // from 3, hence 2, 2, 3, 1.
            seen << v << c.select(atLeast, {v}, [](const SqlRow& inner) { return inner.integer(0); }).size();
        });
        return seen;
    });
    EXPECT_EQ(nested, (QList<qint64>{2, 2, 3, 1}));

    const QString insert = QStringLiteral("INSERT INTO t (v) VALUES (?)");
    // The value 3 is already stored, so this run fails; the same text must then work with 4 and
    // report one changed row.
    EXPECT_THROW(runJob(*worker, [insert](Conn& c) { c.exec(insert, {3}); }), DatabaseException);
    EXPECT_EQ(runJob(*worker, [insert](Conn& c) { return c.exec(insert, {4}); }), 1);
    // A query left after its first row (the reader threw) starts from the first row again.
    EXPECT_THROW(runJob(*worker, [atLeast](Conn& c) {
                     c.forEach(atLeast, {0}, [](const SqlRow&) { throw AppException(QStringLiteral("stop")); });
                 }),
                 AppException);
    const QList<qint64> again = runJob(*worker, [atLeast](Conn& c) {
        return c.select(atLeast, {0}, [](const SqlRow& row) { return row.integer(0); });
    });
    EXPECT_EQ(again, (QList<qint64>{1, 2, 3, 4}));
}

TEST_F(DatabaseWorkerTest, JobsAfterCloseFailClearly) {
    closeNow(*worker);
    EXPECT_TRUE(worker->isClosed());
    // This job cannot fail by itself, so the exception can only come from the closed worker.
    EXPECT_THROW(runJob(*worker, [](Conn&) { return 1; }), DatabaseClosedException);
    closeNow(*worker);  // a second close is harmless
    worker.reset();
}

TEST_F(DatabaseWorkerTest, QueuedJobsStillRunWhenTheHandleIsDropped) {
    auto task = worker->run([](Conn& c) { return c.exec(QStringLiteral("INSERT INTO t (v) VALUES (5)")); });
    // The job is posted but not yet awaited; the task stays usable without the worker object and
    // still yields one inserted row.
    worker.reset();
    EXPECT_EQ(runTask(std::move(task)), 1);
}

TEST_F(DatabaseWorkerTest, BoundedCloseInterruptsTheRunningStatementAndRefusesTheQueue) {
    auto endless = worker->run(
        [](Conn& c) { return c.selectOne(kEndlessQuery, {}, [](const SqlRow& r) { return r.integer(0); }); });
    // Waits behind the endless statement, so it has not started when the close arrives.
    auto queued = worker->run([](Conn&) { return 1; });
    QThread::msleep(50);  // let the endless statement start

    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_TRUE(worker->closeWithin(2s));
    // Well below the two seconds allowed, which shows that the close cut the statement short
    // instead of waiting out its limit.
    EXPECT_LT(elapsed.elapsed(), 1500);
    try {
        runTask(std::move(endless));
        FAIL() << "the statement was not interrupted";
    } catch (const DatabaseException& e) {
        EXPECT_TRUE(e.message().contains("interrupted")) << e.message().toStdString();
    }
    EXPECT_THROW(runTask(std::move(queued)), DatabaseClosedException);
    worker.reset();
}

TEST(DatabaseWorkerOpen, FailedOpenFailsTheJobAndTheNextJobOpensAgain) {
    QTemporaryDir dir;
    // Declared before the worker, like the folder, because the path callback holds references to
    // both.
    int resolves = 0;
    DatabaseWorker worker({QStringLiteral("flaky"),
                           [&]() -> QString {
                               if (++resolves == 1) throw DatabaseException(QStringLiteral("disk not ready"));
                               return dir.filePath(QStringLiteral("f.sqlite"));
                           },
                           [](Conn& c) { c.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS t (v)")); }});
    EXPECT_THROW(runJob(worker, [](Conn&) { return 0; }), DatabaseException);
    EXPECT_EQ(runJob(worker, [](Conn& c) { return c.exec(QStringLiteral("INSERT INTO t VALUES (1)")); }), 1);
    // One failed and one successful open; a third call would mean that an open connection was
    // resolved again.
    EXPECT_EQ(resolves, 2);
    closeNow(worker);
}

}  // namespace
}  // namespace ostrel
