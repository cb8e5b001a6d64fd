/*
 * Reads a store's file whole and moves an undecodable one aside. The reader keeps "no file yet"
 * apart from "cannot be read", so a caller can start empty in the first case only.
 */
#include "app/core/services/local_agent/store_file.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace ostrel {

std::optional<QByteArray> readStoreFile(const QString& path) {
    QFile file(path);
    if (!file.exists()) return QByteArray();
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

bool setAsideUndecodableFile(const QString& path) {
    const QString base =
        path + QStringLiteral(".undecodable-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    // If the dated name is taken, "-2" is tried, then "-3", until a name is free.
    for (int n = 2; QFileInfo::exists(target); ++n) target = base + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(path, target)) {
        qWarning().noquote() << QStringLiteral("store file %1 does not decode and cannot be set aside").arg(path);
        return false;
    }
    qWarning().noquote() << QStringLiteral("store file %1 does not decode; set aside as %2").arg(path, target);
    return true;
}

}  // namespace ostrel
