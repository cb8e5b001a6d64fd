#pragma once

#include <QString>

namespace ostrel {

/// Roots of the folders the application writes to. An empty root means the platform default.
struct PathRoots {
    QString support;    ///< application support data (QStandardPaths::AppDataLocation)
    QString cache;      ///< caches (QStandardPaths::CacheLocation)
    QString downloads;  ///< the user's downloads folder
    QString temp;       ///< parent of the private per-run temporary folders
};

/// Folder lookups. Every root can be overridden (tests point them into a temporary folder).
/// Folders are created on first use, owner-only (0700) where the application creates them.
class AppPaths {
public:
    /// Replaces the roots; the private temporary folder is chosen anew on next use.
    static void overrideRoots(const PathRoots& roots);
    static void resetRoots();

    /// The application support folder.
    static QString supportDir();
    /// The product's own folder "ostrel" inside the support folder (per-user databases live here).
    static QString ostrelDir();
    static QString cacheDir();
    static QString downloadsDir();

    /// This run's private temporary folder (0700), created on first use. Files handed to the
    /// clipboard or the host may outlive their users within the run, so it is not removed at exit;
    /// sweepStaleTempDirs() removes the folders of runs that have ended.
    static QString privateTempDir();
    /// A sub-folder of the private temporary folder (0700), created on demand.
    static QString privateTempSubdir(const QString& name);
    /// Removes temporary folders of earlier runs whose process is gone. Returns how many.
    static int sweepStaleTempDirs();
};

}  // namespace ostrel
