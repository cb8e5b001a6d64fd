/*
 * Finds a command that npx left in its cache. The cache root comes from HOME, and the scan then
 * reads the package.json of each folder before it looks for the binary, so a folder made for
 * another package is passed over even if it holds a file of that name. The scan only reads; it
 * runs and changes nothing.
 */
#include "app/core/services/local_agent/npx_cache_scan.h"

#include "app/framework/json/json.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ostrel {

namespace {

/// The package itself, or "<package>@<version>" (an "@" that is not the first character).
bool namesHarnessPackage(const QString& declared) {
    if (declared == kHarnessPackage) return true;
    // With a version appended, the last "@" stands at 16, the length of the package name, and the
    // text left of it is compared. In another scoped name such as "@x/y" it stands at 0 and
    // separates nothing.
    const qsizetype at = declared.lastIndexOf(u'@');
    return at > 0 && declared.left(at) == kHarnessPackage;
}

bool declaresHarness(const QString& folder) {
    QFile file(folder + QStringLiteral("/package.json"));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const std::optional<Json> package = parseJsonObject(file.readAll());
    if (!package) return false;
    const Json* npx = jsonObject(*package, "_npx");
    const Json* packages = npx ? jsonArray(*npx, "packages") : nullptr;
    if (!packages) return false;
    for (const Json& declared : *packages)
        if (declared.is_string() && namesHarnessPackage(declared.get<QString>())) return true;
    return false;
}

}  // namespace

std::optional<QString> npxCacheRoot(const QProcessEnvironment& env) {
    const QString home = env.value(QStringLiteral("HOME"));
    if (home.isEmpty()) return std::nullopt;
    return home + QStringLiteral("/.npm/_npx");
}

std::optional<QString> npxCachedBinary(const QString& root) {
    const QDir dir(root);
    if (!dir.exists()) return std::nullopt;
    std::optional<QString> best;
    QDateTime bestTime;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted)) {
        const QString folder = entry.filePath();
        if (!declaresHarness(folder)) continue;
        const QFileInfo binary(folder + QStringLiteral("/node_modules/.bin/dsh"));
        // exists() follows a link, so a link whose target is gone does not count.
        if (!binary.exists()) continue;
        // For a link this is the time of its target.
        const QDateTime modified = binary.lastModified();
        if (!modified.isValid()) continue;
        if (!best || modified > bestTime) {
            best = binary.filePath();
            bestTime = modified;
        }
    }
    return best;
}

}  // namespace ostrel
