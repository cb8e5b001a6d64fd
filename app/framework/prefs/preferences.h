#pragma once

#include "app/framework/json/json_fwd.h"
#include "app/framework/time/scheduler.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace ostrel {

/// The key-value preferences store: one ordered-JSON object in a file under the application data
/// folder. Values keep their JSON kind (a stored integer reads back as an integer, never as a
/// string) and keys keep their insertion order. The file is owner-only (0600) from creation and is
/// replaced atomically. Writes are coalesced and land about 200 ms after the last change, and at
/// the latest when the store is destroyed or the application quits.
class Preferences : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds writeDelay{200};

    Preferences(QString filePath, Scheduler& scheduler, QObject* parent = nullptr);
    ~Preferences() override;

    const QString& filePath() const { return m_filePath; }

    bool contains(const QString& key) const;
    QStringList keys() const;
    /// The stored value, or a JSON null when the key is absent.
    Json value(const QString& key) const;

    // Typed readers: nullopt when the key is absent or holds another kind.
    std::optional<QString> getString(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;

    void setValue(const QString& key, const Json& value);
    void setString(const QString& key, const QString& value);
    void setInt(const QString& key, qint64 value);
    void setDouble(const QString& key, double value);
    void setBool(const QString& key, bool value);
    void setStringList(const QString& key, const QStringList& value);
    void remove(const QString& key);

    /// Writes pending changes now. False when the file could not be written (the changes stay
    /// pending and the next change retries).
    bool flush();
    bool hasPendingWrite() const { return m_dirty; }

Q_SIGNALS:
    void changed(const QString& key);

private:
    void load();
    void markDirty(const QString& key);

    struct Data;
    std::unique_ptr<Data> m_data;
    QString m_filePath;
    Scheduler& m_scheduler;
    ScopedTimer m_writeTimer;
    bool m_dirty = false;
};

}  // namespace ostrel
