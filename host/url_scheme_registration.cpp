/*
 * Makes the application the desktop's handler for its own link scheme. The entry text is built
 * first and compared with the file on disk, so a start with nothing changed writes nothing and
 * runs no process.
 */
#include "host/url_scheme_registration.h"

#include "app/framework/io/atomic_file.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace ostrel::host {

QByteArray urlSchemeDesktopEntry(const QString& executable) {
    // The Exec key quotes the path, escaping what the desktop entry format reserves inside quotes.
    QString quoted = executable;
    // The backslash must come first: escaping a quote first would turn " into \" and the later
    // backslash pass into \\", which ends the quoted path early.
    for (const char* reserved : {"\\", "\"", "`", "$"})
        quoted.replace(QLatin1String(reserved), QLatin1String("\\") + QLatin1String(reserved));
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Ostrel\n"
           "Exec=\"" + quoted.toUtf8() + "\" %u\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "MimeType=x-scheme-handler/ostrel;\n";
}

QString registerUrlScheme(const QString& executable) {
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"));
    const QString folder = dataHome + QStringLiteral("/applications");
    const QString path = folder + QStringLiteral("/ostrel.desktop");
    const QByteArray entry = urlSchemeDesktopEntry(executable);

    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == entry) return path;
    existing.close();
    QString error;
    // The folder has to exist before the write; if it cannot be made, the write is skipped and the
    // error text stays empty.
    if (!QDir().mkpath(folder) || !writeFileAtomically(path, entry, &error, 0644)) {
        qWarning().noquote() << "[ostrel] could not register the ostrel: link handler:" << error;
        return {};
    }
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    // Runs detached and unchecked, so the path is returned whether or not xdg-mime succeeds.
    if (!xdgMime.isEmpty())
        QProcess::startDetached(xdgMime, {QStringLiteral("default"), QStringLiteral("ostrel.desktop"),
                                          QStringLiteral("x-scheme-handler/ostrel")});
    return path;
}

}  // namespace ostrel::host
