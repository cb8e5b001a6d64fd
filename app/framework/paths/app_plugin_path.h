#pragma once

#include <QString>

namespace ostrel {

/// Where the app's plug-in `fileName` is looked for: next to the module that holds the app's code
/// (the shared library or the executable this function was linked into), whatever the working
/// folder or the executable's own location.
QString appPluginPath(const QString& fileName);

}  // namespace ostrel
