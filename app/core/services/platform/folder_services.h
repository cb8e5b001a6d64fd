#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

namespace ostrel {

class AppLocalizations;
class MethodChannelBus;

/// App's end of the "finder" channel.
class FinderService {
public:
    explicit FinderService(MethodChannelBus* bus) : m_bus(bus) {}
    /// The menu label of the reveal action.
    static QString revealLabel(const AppLocalizations& l10n);
    /// Shows the file in the desktop's file manager; nothing for an empty path. A channel error or a
    /// missing host side is swallowed.
    QCoro::Task<void> revealInFinder(QString path) const;

private:
    MethodChannelBus* m_bus;
};

/// A folder the user picked for downloads, with the host's bookmark for re-opening it later ("" when
/// the host gave none).
struct PickedDownloadDir {
    QString path;
    QString bookmark;
};

/// Yields a base folder, or nullopt; may throw.
using BaseDirProvider = std::function<std::optional<QString>()>;

/// The first folder a provider yields, in order; a provider that throws is logged and skipped. The
/// temporary folder when none yields one.
QString resolveBaseDir(const std::vector<BaseDirProvider>& providers);

/// The default downloads folder (not created): "Ostrel" in the user's downloads folder, else
/// "ostrel_downloads" in the documents, support or temporary folder, the first that is known.
QString defaultDownloadDir(const std::function<QString()>& userDownloads = {},
                           const std::vector<BaseDirProvider>& fallbacks = {});

/// App's end of the "downloads_dir" channel. A channel error or a missing host side gives nullopt;
/// an answer whose "path" or "bookmark" is not a string is an error for the caller.
class DownloadsDirService {
public:
    explicit DownloadsDirService(MethodChannelBus* bus) : m_bus(bus) {}
    QCoro::Task<std::optional<PickedDownloadDir>> pickDirectory() const;
    /// The bookmarked folder's path; nullopt for an empty bookmark, without a call.
    QCoro::Task<std::optional<QString>> startAccess(QString bookmark) const;

private:
    MethodChannelBus* m_bus;
};

}  // namespace ostrel
