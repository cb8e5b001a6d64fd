/*
 * Derives a repeatable device id by hashing identifying strings, so the same inputs give the same
 * id without storing it.
 */
#include "app/core/network/ws/agent_device_id.h"

#include <QCryptographicHash>
#include <QStringList>
#include <QSysInfo>

namespace ostrel {

QString deriveWsDeviceId(const QString& agentUserId, const QString& ownerId, const QString& role,
                         const QString& hostName) {
    static const QString prefix = QStringLiteral("ostrel-desktop-local-agents");
    QString host = hostName.isEmpty() ? QSysInfo::machineHostName() : hostName;
    if (host.isEmpty()) host = QStringLiteral("unknown-host");
    QStringList parts{prefix, ownerId, agentUserId, host};
    if (!role.isEmpty()) parts.append(role);
    // The separator keeps the parts apart: without it "ab", "c" and "a", "bc" would hash alike.
    const QByteArray digest =
        QCryptographicHash::hash(parts.join(QChar(u'\0')).toUtf8(), QCryptographicHash::Sha256).toHex();
    return prefix + u'-' + QString::fromLatin1(digest.left(24));
}

}  // namespace ostrel
