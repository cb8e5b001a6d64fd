/*
 * Cuts one trailing ".local" from the machine's host name, so "studio.local" reads "studio"; the
 * comparison is case-sensitive, so "studio.LOCAL" stays whole.
 */
#include "app/core/services/local_agent/machine_channel_support.h"

#include <QSysInfo>

namespace ostrel {

QString deviceHostname() { return hostnameWithoutLocalSuffix(QSysInfo::machineHostName()); }

QString hostnameWithoutLocalSuffix(const QString& hostName) {
    static const QString suffix = QStringLiteral(".local");
    return hostName.endsWith(suffix) ? hostName.chopped(suffix.size()) : hostName;
}

}  // namespace ostrel
