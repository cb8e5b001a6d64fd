#pragma once

#include "app/core/crypto/crypto_primitives.h"
#include "app/core/crypto/e2ee_secure_storage.h"
#include "app/core/crypto/key_service_client.h"
#include "app/core/network/secure_store/secure_store.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace ostrel::test {

inline QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

/// One record of a vector file: "Name = value" lines until a name comes again (blank lines may
/// sit inside a record); a bare word (FAIL) is a flag with an empty value.
using VectorRecord = QHash<QString, QString>;

inline QString vectorPath(const QString& name) {
    return QDir(QStringLiteral(OSTREL_TESTS_DIR "/core/crypto/data")).filePath(name);
}

inline QList<VectorRecord> readVectorRecords(const QString& name) {
    QFile file(vectorPath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing vector file " << name.toStdString();
        return {};
    }
    QList<VectorRecord> records;
    VectorRecord current;
    const auto flush = [&] {
        if (!current.isEmpty()) records.append(current);
        current.clear();
    };
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        if (line.startsWith(u'#') || line.startsWith(u'[')) continue;
        if (line.isEmpty()) continue;
        const qsizetype eq = line.indexOf(u'=');
        const QString name = eq < 0 ? line : line.left(eq).trimmed();
        if (current.contains(name)) flush();
        current.insert(name, eq < 0 ? QString() : line.mid(eq + 1).trimmed());
    }
    flush();
    return records;
}

inline QByteArray field(const VectorRecord& record, const char* name) {
    return QByteArray::fromHex(record.value(QString::fromLatin1(name)).toLatin1());
}

/// A key store on a real secure store with its owner-only file backend, in a temporary folder.
/// reopen() starts a new secure store on the same file, as a restart of the app would.
class FileKeyStore {
public:
    FileKeyStore() : m_scheduler(std::make_shared<QtScheduler>()) { reopen(); }

    void reopen() {
        m_preferences = std::make_shared<Preferences>(m_dir.filePath(QStringLiteral("preferences.json")), *m_scheduler);
        SecureStore::Options options;
        options.backend = SecretBackendKind::file;
        options.filePath = secretsPath();
        m_store = std::make_shared<SecureStore>(m_preferences, m_scheduler, options);
        runTask(m_store->open());
        m_storage = std::make_shared<KeychainE2EESecureStorage>(m_store);
    }

    QString secretsPath() const { return m_dir.filePath(QStringLiteral("secrets.json")); }
    const std::shared_ptr<E2EESecureStorage>& storage() const { return m_storage; }
    SecureStore& secureStore() const { return *m_store; }
    const std::shared_ptr<QtScheduler>& scheduler() const { return m_scheduler; }

private:
    QTemporaryDir m_dir;
    std::shared_ptr<QtScheduler> m_scheduler;
    std::shared_ptr<Preferences> m_preferences;
    std::shared_ptr<SecureStore> m_store;
    std::shared_ptr<E2EESecureStorage> m_storage;
};

/// The key service as the tests script it: each request is recorded, and answered by the reply
/// queued for its path (after `delay` on the fake scheduler when one is set).
class FakeKeyService final : public KeyServiceClient {
public:
    struct Request {
        QString verb;
        QString path;
        Json body;
    };

    explicit FakeKeyService(std::shared_ptr<Scheduler> scheduler = nullptr) : m_scheduler(std::move(scheduler)) {}

    void reply(const QString& path, Json envelope) { m_replies[path].append(std::move(envelope)); }
    void replyData(const QString& path, Json data) { reply(path, Json{{"code", 0}, {"msg", "ok"}, {"data", std::move(data)}}); }
    void setDelay(std::chrono::milliseconds delay) { m_delay = delay; }

    const QList<Request>& requests() const { return m_requests; }
    int count(const QString& path) const {
        return int(std::count_if(m_requests.cbegin(), m_requests.cend(), [&](const Request& r) { return r.path == path; }));
    }

    QCoro::Task<JsonValue> get(QString path) override { return answer(QStringLiteral("GET"), std::move(path), Json()); }
    QCoro::Task<JsonValue> put(QString path, Json body) override {
        return answer(QStringLiteral("PUT"), std::move(path), std::move(body));
    }
    QCoro::Task<JsonValue> post(QString path, Json body) override {
        return answer(QStringLiteral("POST"), std::move(path), std::move(body));
    }

private:
    QCoro::Task<JsonValue> answer(QString verb, QString path, Json body) {
        m_requests.append(Request{verb, path, std::move(body)});
        QList<Json>& queue = m_replies[path];
        if (queue.isEmpty()) throw AppException(QStringLiteral("no reply scripted for ") + path);
        Json envelope = queue.takeFirst();
        if (m_scheduler && m_delay.count() > 0) co_await m_scheduler->sleep(m_delay);
        co_return JsonValue(std::move(envelope));
    }

    std::shared_ptr<Scheduler> m_scheduler;
    std::chrono::milliseconds m_delay{0};
    QHash<QString, QList<Json>> m_replies;
    QList<Request> m_requests;
};

}  // namespace ostrel::test
