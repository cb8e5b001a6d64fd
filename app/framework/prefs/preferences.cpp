/*
 * Keeps the preferences in memory as one JSON object and writes them to the file some time after a
 * change. The constructor loads the file; after that the readers look only at memory. Every setter
 * goes through setValue(), which marks the store dirty and starts the write timer by way of
 * markDirty(). All writing happens in flush(), and the dirty mark is cleared only once a write has
 * succeeded.
 */
#include "app/framework/prefs/preferences.h"

#include "app/framework/io/atomic_file.h"
#include "app/framework/json/json.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>

namespace ostrel {

// Defined here so that the header gets by with the forward declaration of Json.
struct Preferences::Data {
    Json values = Json::object();
};

Preferences::Preferences(QString filePath, Scheduler& scheduler, QObject* parent)
    : QObject(parent), m_data(std::make_unique<Data>()), m_filePath(std::move(filePath)), m_scheduler(scheduler) {
    load();
    // Without an application object, the timer, the destructor and direct calls of flush() still
    // write.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(); });
}

Preferences::~Preferences() { flush(); }

void Preferences::load() {
    QFile file(m_filePath);
    // A missing file is no error: the store starts empty.
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "[prefs] cannot read" << m_filePath << file.errorString();
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    if (auto parsed = parseJsonObject(bytes)) {
        m_data->values = std::move(*parsed);
        return;
    }
    // Keep the unreadable file for inspection instead of overwriting it on the next write.
    const QString aside = m_filePath + QStringLiteral(".corrupt-") + QString::number(QDateTime::currentMSecsSinceEpoch());
    QFile::rename(m_filePath, aside);
    qWarning().noquote() << "[prefs] unreadable preferences moved to" << aside;
}

bool Preferences::contains(const QString& key) const { return m_data->values.contains(key.toStdString()); }

QStringList Preferences::keys() const {
    QStringList out;
    for (auto it = m_data->values.begin(); it != m_data->values.end(); ++it) out.push_back(QString::fromStdString(it.key()));
    return out;
}

Json Preferences::value(const QString& key) const {
    auto it = m_data->values.find(key.toStdString());
    // A stored null looks the same as an absent key here; contains() tells them apart.
    return it == m_data->values.end() ? Json() : *it;
}

std::optional<QString> Preferences::getString(const QString& key) const {
    return jsonOptString(m_data->values, key.toStdString());
}

std::optional<qint64> Preferences::getInt(const QString& key) const {
    const Json v = value(key);
    if (v.is_number_integer()) return v.get<qint64>();
    if (v.is_number_unsigned()) return qint64(v.get<quint64>());
    return std::nullopt;
}

std::optional<double> Preferences::getDouble(const QString& key) const {
    const Json v = value(key);
    // Integers pass too, so a stored 5 reads as 5.0, while getInt() refuses a stored 5.5.
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

std::optional<bool> Preferences::getBool(const QString& key) const {
    const Json v = value(key);
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
}

std::optional<QStringList> Preferences::getStringList(const QString& key) const {
    const Json v = value(key);
    if (!v.is_array()) return std::nullopt;
    QStringList out;
    for (const Json& item : v) {
        // One item of another kind refuses the whole list. An empty array gives an empty list, not
        // nullopt.
        if (!item.is_string()) return std::nullopt;
        out.push_back(QString::fromStdString(item.get_ref<const std::string&>()));
    }
    return out;
}

void Preferences::setValue(const QString& key, const Json& value) {
    const std::string k = key.toStdString();
    auto it = m_data->values.find(k);
    // An equal value ends here, with no write and no changed() signal.
    if (it != m_data->values.end() && *it == value) return;
    m_data->values[k] = value;
    markDirty(key);
}

void Preferences::setString(const QString& key, const QString& value) { setValue(key, Json(value)); }
void Preferences::setInt(const QString& key, qint64 value) { setValue(key, Json(value)); }
void Preferences::setDouble(const QString& key, double value) { setValue(key, Json(value)); }
void Preferences::setBool(const QString& key, bool value) { setValue(key, Json(value)); }
void Preferences::setStringList(const QString& key, const QStringList& value) { setValue(key, Json(value)); }

void Preferences::remove(const QString& key) {
    if (m_data->values.erase(key.toStdString()) == 0) return;
    markDirty(key);
}

void Preferences::markDirty(const QString& key) {
    m_dirty = true;
    // A running timer is left alone, so steady changes cannot put the write off: changes at 0, 120
    // and 190 ms are written together at about 200 ms.
    if (!m_writeTimer.isActive()) m_writeTimer = m_scheduler.singleShot(writeDelay, this, [this] { flush(); });
    // The new value is already in memory but usually not yet in the file when the slots run.
    Q_EMIT changed(key);
}

bool Preferences::flush() {
    // With the timer stopped, the next change starts a new one, also after a failed write.
    m_writeTimer.cancel();
    if (!m_dirty) return true;
    QString error;
    if (!writeFileAtomically(m_filePath, dumpJsonPretty(m_data->values), &error)) {
        qWarning().noquote() << "[prefs] write failed:" << error;
        return false;
    }
    m_dirty = false;
    return true;
}

}  // namespace ostrel
