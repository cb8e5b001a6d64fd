/*
 * Runs each keyring operation as a one-shot QtKeychain job and awaits its outcome. The methods set
 * up a job and hand it to startJob(), which turns the finished signal into a completion; they then
 * map the copied error code to a result or a SecureStoreException. Only the probe limits its wait;
 * reads, writes and removals wait as long as the job takes.
 */
#include "app/core/network/secure_store/keyring_secret_backend.h"

#include "app/framework/async/shared_completion.h"

#include <qt6keychain/keychain.h>

namespace ostrel {

namespace {

/// The probe looks this key up; it is never written.
const QString kProbeKey = QStringLiteral("ostrel.keyring-probe");

// Holds a copy of what the job reported, because the job deletes itself after finishing and cannot
// be asked later.
struct JobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

/// Starts `job` (which deletes itself when done) and waits for its outcome. The job is not owned
/// here: a bounded wait may give up while the keyring still works on it.
SharedCompletion<JobOutcome> startJob(QKeychain::Job* job) {
    SharedCompletion<JobOutcome> done;
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    // The lambda keeps its own copy of the completion, so a job that finishes after the caller
    // gave up still has something to resolve.
    QObject::connect(job, &QKeychain::Job::finished, job, [done](QKeychain::Job* finished) mutable {
        JobOutcome outcome{finished->error(), finished->errorString(), {}};
        // Only a read job carries text; for writes and deletions it stays empty.
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished)) outcome.text = read->textData();
        done.resolve(std::move(outcome));
    });
    // Started after the signal is connected, so the finish cannot be missed.
    job->start();
    return done;
}

SecureStoreException failure(const QString& operation, const JobOutcome& outcome) {
    return SecureStoreException(QStringLiteral("keyring %1 failed (%2): %3")
                                    .arg(operation)
                                    .arg(int(outcome.error))
                                    .arg(outcome.errorString));
}

}  // namespace

KeyringSecretBackend::KeyringSecretBackend(QString serviceName) : m_serviceName(std::move(serviceName)) {}

QCoro::Task<bool> KeyringSecretBackend::probe(QString serviceName, Scheduler& scheduler,
                                              std::chrono::milliseconds timeout) {
    auto* job = new QKeychain::ReadPasswordJob(serviceName);
    job->setKey(kProbeKey);
    SharedCompletion<JobOutcome> done = startJob(job);
    try {
        auto waiting = done.waitFor(scheduler, timeout);
        const JobOutcome outcome = co_await waiting;
        // EntryNotFound is a good answer here: it shows that a keyring did the lookup. Other
        // errors count as no keyring, just like a time-out.
        co_return outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound;
    } catch (const TimeoutException&) {
        co_return false;
    }
}

QCoro::Task<std::optional<QString>> KeyringSecretBackend::read(QString key) {
    auto* job = new QKeychain::ReadPasswordJob(m_serviceName);
    job->setKey(key);
    SharedCompletion<JobOutcome> done = startJob(job);
    auto waiting = done.wait();
    const JobOutcome outcome = co_await waiting;
    // A missing entry is told apart from a failed lookup, so callers can treat nullopt as "no
    // value" and an exception as "unknown".
    if (outcome.error == QKeychain::EntryNotFound) co_return std::nullopt;
    if (outcome.error != QKeychain::NoError) throw failure(QStringLiteral("read"), outcome);
    co_return outcome.text;
}

QCoro::Task<void> KeyringSecretBackend::write(QString key, QString value) {
    auto* job = new QKeychain::WritePasswordJob(m_serviceName);
    job->setKey(key);
    job->setTextData(value);
    SharedCompletion<JobOutcome> done = startJob(job);
    auto waiting = done.wait();
    const JobOutcome outcome = co_await waiting;
    if (outcome.error != QKeychain::NoError) throw failure(QStringLiteral("write"), outcome);
}

QCoro::Task<void> KeyringSecretBackend::remove(QString key) {
    auto* job = new QKeychain::DeletePasswordJob(m_serviceName);
    job->setKey(key);
    SharedCompletion<JobOutcome> done = startJob(job);
    auto waiting = done.wait();
    const JobOutcome outcome = co_await waiting;
    // Deleting an entry that is not there already has the wanted result, so a removal can be
    // repeated without failing.
    if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound)
        throw failure(QStringLiteral("delete"), outcome);
}

}  // namespace ostrel
