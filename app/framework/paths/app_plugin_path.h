#pragma once

#include <QString>

class QObject;

namespace ostrel {

/// Where the app's plug-in `fileName` is looked for: next to the module that holds the app's code
/// (the shared library or the executable this function was linked into), whatever the working
/// folder or the executable's own location.
QString appPluginPath(const QString& fileName);

/// Opens the app's plug-in `fileName` from appPluginPath() and gives its root object, the library
/// kept for the rest of the process; null when it cannot be loaded, and then `failure` (when given)
/// says why.
QObject* loadAppPlugin(const QString& fileName, QString* failure = nullptr);

}  // namespace ostrel
