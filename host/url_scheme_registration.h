#pragma once

#include <QString>

namespace ostrel::host {

/// The desktop entry that makes `executable` the handler of "ostrel:" links.
QByteArray urlSchemeDesktopEntry(const QString& executable);

/// Writes "ostrel.desktop" into the user's applications folder ($XDG_DATA_HOME/applications, else
/// ~/.local/share/applications) when it is missing or names another executable, and asks xdg-mime,
/// when installed, to make it the default handler. Returns the entry's path, or empty on failure.
QString registerUrlScheme(const QString& executable);

}  // namespace ostrel::host
