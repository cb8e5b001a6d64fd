#pragma once

// The device keys of the kill tests' app process, kept in a file of its data folder: a process
// started again after a kill finds the keys its sessions were made with. The test writes them
// first, so its senders can encrypt for the device before the process ever runs.
#include "app/core/crypto/e2ee_secure_storage.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace ostrel::test {

class KillClientKeyStore final : public E2EESecureStorage {
public:
    explicit KillClientKeyStore(QString path) : m_path(std::move(path)) {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly)) return;
        const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
        for (auto it = stored.begin(); it != stored.end(); ++it) m_entries.insert(it.key(), it.value().toString());
    }

protected:
    QCoro::Task<std::optional<QString>> readEntry(QString name) override {
        const auto it = m_entries.constFind(name);
        co_return it == m_entries.cend() ? std::nullopt : std::optional<QString>(*it);
    }
    QCoro::Task<void> writeEntry(QString name, QString text) override {
        m_entries.insert(name, text);
        save();
        co_return;
    }
    QCoro::Task<void> removeEntry(QString name) override {
        m_entries.remove(name);
        save();
        co_return;
    }

private:
    void save() const {
        QJsonObject stored;
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) stored.insert(it.key(), it.value());
        QSaveFile file(m_path);
        if (!file.open(QIODevice::WriteOnly)) return;
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(QJsonDocument(stored).toJson(QJsonDocument::Compact));
        file.commit();
    }

    QString m_path;
    QHash<QString, QString> m_entries;
};

}  // namespace ostrel::test
