/*
 * Keeps the latest request to flash a file's row as a path with a running number, and decides
 * whether a given path is the one asked for.
 */
#include "app/features/downloads/logic/download_locate.h"

namespace ostrel {

namespace {
QString withForwardSlashes(QString path) { return path.replace(QLatin1Char('\\'), QLatin1Char('/')); }
}  // namespace

bool DownloadLocateTarget::matches(const QString& candidate) const {
    return seq > 0 && withForwardSlashes(candidate) == withForwardSlashes(path);
}

void DownloadLocateNotifier::locate(const QString& path) {
    if (path.isEmpty()) return;
    // The raised seq turns a repeated path into a different state, since equality covers both
    // fields.
    setState(DownloadLocateTarget{.path = path, .seq = state().seq + 1});
}

const NotifierProvider<DownloadLocateNotifier> downloadLocateProvider{
    QStringLiteral("downloadLocateProvider"), [](Ref& ref) { return std::make_unique<DownloadLocateNotifier>(ref); }};

}  // namespace ostrel
