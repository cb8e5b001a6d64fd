#include "app/core/db/database_worker.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QThread>
#include <condition_variable>
#include <QFile>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ostrel {

namespace detail {

/// Where finished jobs go back to: one receiver object per awaiting thread, living as long as that
/// thread. Workers post to it under its lock, so a receiver being destroyed at thread exit is never
/// posted to; what was already posted then dies with it.
class ReplySink {
public:
    void post(std::function<void()> fn) {
        std::lock_guard lock(m_mutex);
        if (m_target) QMetaObject::invokeMethod(m_target, std::move(fn), Qt::QueuedConnection);
    }

    static std::shared_ptr<ReplySink> forCurrentThread() {
        struct Holder {
            std::shared_ptr<ReplySink> sink;
            ~Holder() {
                if (sink) sink->detach();
            }
        };
        thread_local Holder holder;
        if (!holder.sink) {
            holder.sink = std::make_shared<ReplySink>();
            holder.sink->m_target = new QObject;
        }
        return holder.sink;
    }

private:
    void detach() {
        QObject* target = nullptr;
        {
            std::lock_guard lock(m_mutex);
            target = std::exchange(m_target, nullptr);
        }
        delete target;
    }

    std::mutex m_mutex;
    QObject* m_target = nullptr;
};

JobStateBase::JobStateBase() = default;
JobStateBase::~JobStateBase() = default;

void deliver(std::shared_ptr<JobStateBase> state) {
    ReplySink* sink = state->sink.get();
    sink->post([state = std::move(state)] {
        state->ready = true;
        if (auto waiter = std::exchange(state->waiter, {})) waiter.resume();
    });
}

}  // namespace detail

namespace {

QAtomicInteger<quint64> connectionCounter;

/// Marks the end of the queue: the worker closes the file when it reaches it.
class CloseMarker final : public detail::Job {
public:
    void run(Conn*, std::exception_ptr) override {}
};

DatabaseClosedException closedError(const QString& name) {
    return DatabaseClosedException(QStringLiteral("database ") + name + QStringLiteral(" is closed"));
}

}  // namespace

struct DatabaseWorker::Core {
    explicit Core(Setup s) : setup(std::move(s)) {}

    Setup setup;
    const QString connectionName =
        QStringLiteral("ostrel-db-") + QString::number(connectionCounter.fetchAndAddRelaxed(1) + 1);

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable closedSignal;
    std::deque<std::unique_ptr<detail::Job>> queue;
    bool closing = false;
    bool closed = false;
    std::vector<std::shared_ptr<detail::JobStateBase>> closeWaiters;
    sqlite3* rawHandle = nullptr;

    // Worker thread only.
    std::optional<QSqlDatabase> database;
    /// Goes before the connection closes: a prepared statement must not outlive it.
    std::optional<SqlStatementCache> statements;

    void loop();
    void open();
    void closeConnection();
    void finishClose();
    void setRawHandle(sqlite3* handle) {
        std::lock_guard lock(mutex);
        rawHandle = handle;
    }
};

namespace {

// Workers still closing when the application object goes away would remove their connection while
// Qt Sql's own globals are being destroyed. The application's destructor therefore waits, bounded,
// for the running workers to finish.
struct RunningWorkers {
    std::mutex mutex;
    std::condition_variable idle;
    int count = 0;
};

RunningWorkers& runningWorkers() {
    static auto* workers = new RunningWorkers;  // never destroyed: threads may outlive statics
    return *workers;
}

void waitForRunningWorkers() {
    RunningWorkers& workers = runningWorkers();
    std::unique_lock lock(workers.mutex);
    workers.idle.wait_for(lock, std::chrono::seconds(2), [&workers] { return workers.count == 0; });
}

}  // namespace

class DatabaseWorker::Thread final : public QThread {
public:
    explicit Thread(std::shared_ptr<Core> core) : m_core(std::move(core)) {
        static std::once_flag registered;
        std::call_once(registered, [] { qAddPostRoutine(waitForRunningWorkers); });
        std::lock_guard lock(runningWorkers().mutex);
        ++runningWorkers().count;
    }

protected:
    void run() override {
        m_core->loop();
        RunningWorkers& workers = runningWorkers();
        std::lock_guard lock(workers.mutex);
        --workers.count;
        workers.idle.notify_all();
    }

private:
    std::shared_ptr<Core> m_core;
};

void DatabaseWorker::Core::loop() {
    for (;;) {
        std::unique_ptr<detail::Job> job;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return !queue.empty(); });
            job = std::move(queue.front());
            queue.pop_front();
        }
        if (dynamic_cast<CloseMarker*>(job.get())) {
            finishClose();
            return;
        }
        if (!database) {
            try {
                open();
            } catch (...) {
                job->run(nullptr, std::current_exception());
                continue;
            }
        }
        Conn conn(*database, &*statements);
        job->run(&conn, nullptr);
    }
}

namespace {

/// The database file exists owner-only before SQLite opens it, so its journal, WAL and shared-memory
/// files, which SQLite creates with the database's mode, are owner-only too. Files left by an older
/// version with the default mode are narrowed.
void makeOwnerOnly(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char(':')) || path.startsWith(QLatin1String("file:"))) return;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd >= 0) ::close(fd);
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const QByteArray file = native + suffix;
        struct stat info {};
        if (::lstat(file.constData(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0077))
            ::chmod(file.constData(), S_IRUSR | S_IWUSR);
    }
}

}  // namespace

void DatabaseWorker::Core::open() {
    const QString path = setup.resolvePath();
    makeOwnerOnly(path);
    database.emplace(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName));
    database->setDatabaseName(path);
    if (!database->open()) {
        const QSqlError error = database->lastError();
        closeConnection();
        throw DatabaseException(error.text() + QStringLiteral(" opening ") + path);
    }
    setRawHandle(sqliteHandleOf(*database));
    try {
        Conn conn(*database);
        setup.prepare(conn);
    } catch (...) {
        closeConnection();
        throw;
    }
    statements.emplace(*database);
}

void DatabaseWorker::Core::closeConnection() {
    setRawHandle(nullptr);
    statements.reset();
    if (!database) return;
    database->close();
    database.reset();
    QSqlDatabase::removeDatabase(connectionName);
}

void DatabaseWorker::Core::finishClose() {
    closeConnection();
    std::vector<std::unique_ptr<detail::Job>> refused;
    std::vector<std::shared_ptr<detail::JobStateBase>> waiters;
    {
        std::lock_guard lock(mutex);
        closed = true;
        for (auto& job : queue) refused.push_back(std::move(job));
        queue.clear();
        waiters.swap(closeWaiters);
    }
    closedSignal.notify_all();
    const auto error = std::make_exception_ptr(closedError(setup.name));
    for (auto& job : refused) job->run(nullptr, error);
    for (auto& waiter : waiters) detail::deliver(std::move(waiter));
}

DatabaseWorker::DatabaseWorker(Setup setup) : m_core(std::make_shared<Core>(std::move(setup))) {
    auto* thread = new Thread(m_core);
    thread->setObjectName(QStringLiteral("db:") + m_core->setup.name);
    // The thread object deletes itself on its owner's loop once the worker has stopped; a worker
    // abandoned at exit by closeWithin() is simply left behind.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

DatabaseWorker::~DatabaseWorker() {
    std::lock_guard lock(m_core->mutex);
    if (m_core->closing) return;
    m_core->closing = true;
    m_core->queue.push_back(std::make_unique<CloseMarker>());
    m_core->wake.notify_one();
}

void DatabaseWorker::attachSink(detail::JobStateBase& state) { state.sink = detail::ReplySink::forCurrentThread(); }

void DatabaseWorker::post(std::unique_ptr<detail::Job> job) {
    bool wasIdle = false;
    {
        std::lock_guard lock(m_core->mutex);
        if (m_core->closing) throw closedError(m_core->setup.name);
        wasIdle = m_core->queue.empty();
        m_core->queue.push_back(std::move(job));
    }
    // The worker waits only on an empty queue, and is woken after the lock is released: woken
    // under it, it would find the mutex held, sleep on it and need a second wake-up.
    if (wasIdle) m_core->wake.notify_one();
}

QCoro::Task<void> DatabaseWorker::close() {
    auto state = newState<void>();
    {
        std::lock_guard lock(m_core->mutex);
        if (m_core->closed) co_return;
        m_core->closeWaiters.push_back(state);
        if (!m_core->closing) {
            m_core->closing = true;
            m_core->queue.push_back(std::make_unique<CloseMarker>());
            m_core->wake.notify_one();
        }
    }
    co_await detail::JobAwaiter{*state};
}

bool DatabaseWorker::closeWithin(std::chrono::milliseconds bound) {
    std::vector<std::unique_ptr<detail::Job>> refused;
    {
        std::lock_guard lock(m_core->mutex);
        if (m_core->closed) return true;
        for (auto& job : m_core->queue) {
            if (!dynamic_cast<CloseMarker*>(job.get())) refused.push_back(std::move(job));
        }
        m_core->queue.clear();
        m_core->closing = true;
        m_core->queue.push_back(std::make_unique<CloseMarker>());
        m_core->wake.notify_one();
    }
    const auto error = std::make_exception_ptr(closedError(m_core->setup.name));
    for (auto& job : refused) job->run(nullptr, error);
    interrupt();

    std::unique_lock lock(m_core->mutex);
    return m_core->closedSignal.wait_for(lock, bound, [this] { return m_core->closed; });
}

void DatabaseWorker::interrupt() {
    std::lock_guard lock(m_core->mutex);
    // Under the lock the worker cannot close the handle meanwhile.
    if (m_core->rawHandle) sqlite3_interrupt(m_core->rawHandle);
}

bool DatabaseWorker::isClosed() const {
    std::lock_guard lock(m_core->mutex);
    return m_core->closing;
}

}  // namespace ostrel
