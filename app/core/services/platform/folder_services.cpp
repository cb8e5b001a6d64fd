/*
 * Asks the host, over the "finder" and "downloads_dir" channels, to show a file, pick a folder or
 * reopen a bookmarked one, and works out a default downloads folder without the host. Channel
 * requests pass through call(), which turns a refused or unanswerable request into nullopt;
 * callers then unpack the answer map with stringField. The default folder is a plain path
 * computation: a known downloads folder wins, otherwise resolveBaseDir walks a list of providers.
 */
#include "app/core/services/platform/folder_services.h"

#include "app/framework/channels/method_channel.h"
#include "app/framework/paths/app_paths.h"
#include "app/l10n/app_localizations.h"

#include <QDebug>
#include <QDir>
#include <QStandardPaths>

namespace ostrel {
namespace {

/// The answer; nullopt for a channel error or a missing host side (other failures reach the caller).
QCoro::Task<std::optional<QVariant>> call(MethodChannelBus* bus, QString channel, QString method, QVariant arguments) {
    if (!bus) co_return std::nullopt;
    try {
        auto calling = bus->invoke(ChannelSide::App, channel, method, arguments);
        QVariant answer = co_await calling;
        co_return answer;
    } catch (const PlatformException&) {
        co_return std::nullopt;
    } catch (const NotImplementedException&) {
        co_return std::nullopt;
    }
}

/// The string under `key`; nullopt when absent; a value of another kind is an error.
std::optional<QString> stringField(const QVariantMap& map, const QString& key) {
    // A missing key comes back as an invalid QVariant, which keeps "not sent" apart from "sent
    // with the wrong type" below.
    const QVariant value = map.value(key);
    if (!value.isValid()) return std::nullopt;
    const auto text = channelString(value);
    if (!text) throw AppException(QStringLiteral("downloads_dir: \"%1\" is not a string").arg(key));
    return text;
}

}  // namespace

QString FinderService::revealLabel(const AppLocalizations& l10n) { return l10n.downloadsRevealInFinder(); }

QCoro::Task<void> FinderService::revealInFinder(QString path) const {
    if (path.isEmpty()) co_return;
    auto calling = call(m_bus, QStringLiteral("finder"), QStringLiteral("revealInFinder"),
                        QVariantMap{{QStringLiteral("path"), path}});
    // The answer is dropped, so the caller cannot tell a revealed file from a refused request.
    co_await calling;
}

QString resolveBaseDir(const std::vector<BaseDirProvider>& providers) {
    for (const BaseDirProvider& provider : providers) {
        try {
            // A nullopt and an empty string both move on to the next provider, since an empty base
            // would turn the caller's folder into a relative path.
            if (auto dir = provider(); dir && !dir->isEmpty()) return *dir;
        } catch (const std::exception& e) {
            qDebug().noquote() << QStringLiteral("[downloads] base dir provider failed: %1\n").arg(QString::fromUtf8(e.what()));
        }
    }
    // Also reached with an empty provider list.
    return QDir::tempPath();
}

QString defaultDownloadDir(const std::function<QString()>& userDownloads, const std::vector<BaseDirProvider>& fallbacks) {
    // A given userDownloads replaces AppPaths::downloadsDir() entirely: if it returns an empty
    // string, the fallbacks are next. Unlike the providers, it runs outside a try block, so its
    // exceptions reach the caller.
    const QString downloads = userDownloads ? userDownloads() : AppPaths::downloadsDir();
    // For example, "/home/u/Downloads" gives "/home/u/Downloads/Ostrel".
    if (!downloads.isEmpty()) return QDir(downloads).filePath(QStringLiteral("Ostrel"));
    // The order is the preference. writableLocation() returns an empty string when it finds no
    // location, which resolveBaseDir treats as a miss.
    const std::vector<BaseDirProvider> standard = {
        [] { return std::optional(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)); },
        [] { return std::optional(AppPaths::supportDir()); },
        [] { return std::optional(QDir::tempPath()); },
    };
    // Given fallbacks replace the standard list rather than extend it. With providers yielding
    // nullopt and then "/data", the result is "/data/ostrel_downloads".
    return QDir(resolveBaseDir(fallbacks.empty() ? standard : fallbacks)).filePath(QStringLiteral("ostrel_downloads"));
}

QCoro::Task<std::optional<PickedDownloadDir>> DownloadsDirService::pickDirectory() const {
    auto calling = call(m_bus, QStringLiteral("downloads_dir"), QStringLiteral("pickDirectory"), {});
    const auto answer = co_await calling;
    // A failed call and an answer that is not a map both end up as nullopt here.
    const auto map = answer ? channelMap(*answer) : std::nullopt;
    if (!map) co_return std::nullopt;
    const auto path = stringField(*map, QStringLiteral("path"));
    if (!path || path->isEmpty()) co_return std::nullopt;
    // The bookmark is read after the path has been accepted, so a malformed bookmark throws only
    // when there is a usable path.
    co_return PickedDownloadDir{*path, stringField(*map, QStringLiteral("bookmark")).value_or(QString())};
}

QCoro::Task<std::optional<QString>> DownloadsDirService::startAccess(QString bookmark) const {
    if (bookmark.isEmpty()) co_return std::nullopt;
    auto calling = call(m_bus, QStringLiteral("downloads_dir"), QStringLiteral("startAccess"),
                        QVariantMap{{QStringLiteral("bookmark"), bookmark}});
    const auto answer = co_await calling;
    const auto map = answer ? channelMap(*answer) : std::nullopt;
    if (!map) co_return std::nullopt;
    const auto path = stringField(*map, QStringLiteral("path"));
    if (!path || path->isEmpty()) co_return std::nullopt;
    // The host's path may be used as it stands; it is not compared with a path stored earlier.
    co_return *path;
}

}  // namespace ostrel
