#include "app/framework/paths/app_plugin_path.h"

#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>
#include <dlfcn.h>
#include <link.h>

namespace ostrel {

QString appPluginPath(const QString& fileName) {
    Dl_info info{};
    link_map* module = nullptr;
    if (dladdr1(reinterpret_cast<const void*>(&appPluginPath), &info, reinterpret_cast<void**>(&module),
                RTLD_DL_LINKMAP) == 0)
        return {};
    // A shared library carries the path it was loaded from; the executable carries none (dladdr
    // would give argv[0], which may be a bare command name), so it is asked of the kernel.
    const QString path = module && module->l_name && module->l_name[0] != '\0'
                             ? QString::fromLocal8Bit(module->l_name)
                             : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (path.isEmpty()) return {};
    return QFileInfo(path).absoluteDir().filePath(fileName);
}

QObject* loadAppPlugin(const QString& fileName, QString* failure) {
    const QString path = appPluginPath(fileName);
    if (path.isEmpty()) {
        if (failure) *failure = QStringLiteral("the folder of the app's code is unknown");
        return nullptr;
    }
    QPluginLoader loader(path);
    // Its objects outlive any loader; the library stays for the rest of the process.
    loader.setLoadHints(QLibrary::PreventUnloadHint);
    QObject* root = loader.instance();
    if (!root && failure) *failure = loader.errorString();
    return root;
}

}  // namespace ostrel
