/*
 * Keeps secrets as an ordered key list plus a hash, filled from a JSON object file on first use
 * and written back whole after a change. Reading, writing, removing and listing go through load()
 * first. A change is made in memory and then saved; when saving throws, the change is undone
 * before the exception goes on, so memory does not run ahead of the file.
 */
#include "app/core/network/secure_store/file_secret_backend.h"

#include "app/framework/logging/logger.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/json/json.h"

#include <QFile>

namespace ostrel {

namespace {
const Logger fileSecretBackendLog(QStringLiteral("secure_store"));
}

FileSecretBackend::FileSecretBackend(QString filePath) : m_filePath(std::move(filePath)) {}

bool FileSecretBackend::exists() const { return QFile::exists(m_filePath); }

void FileSecretBackend::load() {
    if (m_loaded) return;
    QFile file(m_filePath);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw SecureStoreException(QStringLiteral("cannot read the secret file: ") + file.errorString());
        // The file is ours and owner-only; an unreadable one is reported rather than replaced, so
        // secrets it may still hold are not overwritten by an empty store.
        const std::optional<Json> parsed = parseJsonObject(file.readAll());
        if (!parsed) throw SecureStoreException(QStringLiteral("the secret file is not readable JSON"));
        for (const auto& [key, value] : parsed->items()) {
            // Entries that are not strings are left out of memory, and since save() writes only
            // what memory holds, the next save drops them from the file.
            if (!value.is_string()) continue;
            const QString name = QString::fromStdString(key);
            m_order.append(name);
            m_values.insert(name, value.get<QString>());
        }
    }
    // Set only at the end, so a throw above lets the next call try the file again. A missing file
    // counts as an empty store.
    m_loaded = true;
}

void FileSecretBackend::save() {
    Json object = Json::object();
    for (const QString& key : m_order) object[key.toStdString()] = m_values.value(key);
    QString error;
    if (!writeFileAtomically(m_filePath, dumpJson(object), &error, 0600))
        throw SecureStoreException(QStringLiteral("cannot write the secret file: ") + error);
}

QCoro::Task<std::optional<QString>> FileSecretBackend::read(QString key) {
    load();
    const auto it = m_values.constFind(key);
    co_return it == m_values.cend() ? std::nullopt : std::optional<QString>(*it);
}

QCoro::Task<void> FileSecretBackend::write(QString key, QString value) {
    load();
    const bool known = m_values.contains(key);
    const QString previous = m_values.value(key);
    if (!known) m_order.append(key);
    m_values.insert(key, value);
    try {
        save();
    } catch (...) {
        // A known key gets its old value back; a new one leaves both containers again.
        if (known) {
            m_values.insert(key, previous);
        } else {
            m_values.remove(key);
            m_order.removeAll(key);
        }
        throw;
    }
    co_return;
}

QCoro::Task<void> FileSecretBackend::remove(QString key) {
    load();
    if (!m_values.contains(key)) co_return;
    const QString previous = m_values.take(key);
    // The position is remembered so a failed save can restore the order: taking "b" out of a, b, c
    // keeps index 1.
    const qsizetype index = m_order.indexOf(key);
    m_order.removeAt(index);
    try {
        save();
    } catch (...) {
        m_values.insert(key, previous);
        m_order.insert(index, key);
        throw;
    }
}

QStringList FileSecretBackend::keys() {
    load();
    return m_order;
}

void FileSecretBackend::erase() {
    if (QFile::exists(m_filePath) && !QFile::remove(m_filePath))
        fileSecretBackendLog.w(QStringLiteral("could not delete the secret file after moving its secrets"));
    m_order.clear();
    m_values.clear();
    // Even if the delete failed, this stops a later load() from bringing the old secrets back.
    m_loaded = true;
}

}  // namespace ostrel
