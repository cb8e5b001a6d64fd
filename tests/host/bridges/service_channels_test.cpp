/*
 * Checks the finder and downloads_dir channels from both ends. The first tests call the host
 * handlers straight over a MethodChannelBus and look at raw answers and error codes; the later
 * ones go through FinderService and DownloadsDirService, which turn those answers into plain
 * optionals. Lambdas take the place of the file manager and the folder dialog, so no window opens.
 * The last test covers the choice of a default download folder, which needs no channel.
 */
#include "app/core/services/platform/folder_services.h"
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "host/channels/downloads_dir_handler.h"
#include "host/channels/finder_handler.h"
#include "tests/support/message_capture.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Calls as the App side and runs the task to its end, so an exception from the handler comes out
// here. An invalid QVariant means the host answered with nothing.
QVariant call(MethodChannelBus& bus, const char* channel, const char* method, const QVariant& arguments = {}) {
    return runTask(bus.invoke(ChannelSide::App, QString::fromLatin1(channel), QString::fromLatin1(method), arguments));
}

/// The code and message of the channel error `run` ends with; empty when it answers.
std::pair<QString, QString> errorOf(const std::function<void()>& run) {
    // Only a PlatformException becomes a pair; another kind of exception passes on and fails the
    // test.
    try {
        run();
    } catch (const PlatformException& e) {
        return {e.code(), e.errorMessage()};
    }
    return {};
}

TEST(FinderChannel, RevealsNonEmptyPathsOnly) {
    MethodChannelBus bus;
    QStringList revealed;
    host::FinderHandler handler(bus, [&revealed](const QString& path) { revealed.append(path); });

    EXPECT_FALSE(call(bus, "finder", "revealInFinder", QVariantMap{{"path", "/tmp/a b.txt"}}).isValid());
    EXPECT_EQ(revealed, QStringList{"/tmp/a b.txt"});

    // The five bad forms are no arguments, a bare string, a map without the key, an empty path and
    // a path that is a number. They all get the same error.
    for (const QVariant& bad : {QVariant(), QVariant(QStringLiteral("/tmp/x")), QVariant(QVariantMap{}),
                                QVariant(QVariantMap{{"path", ""}}), QVariant(QVariantMap{{"path", 3}})}) {
        const auto error = errorOf([&] { call(bus, "finder", "revealInFinder", bad); });
        EXPECT_EQ(error, std::make_pair(QStringLiteral("BAD_ARGS"), QStringLiteral("path required")))
            << bad.toString().toStdString();
    }
    // The count is still 1 from the good call, so no bad call reached the reveal function.
    EXPECT_EQ(revealed.size(), 1);
    EXPECT_THROW(call(bus, "finder", "openFile", QVariantMap{{"path", "/tmp"}}), NotImplementedException);
}

TEST(DownloadsDirChannel, PickedFolderReopensFromItsBookmark) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("Ostrel downloads");
    ASSERT_TRUE(QDir().mkpath(folder));
    MethodChannelBus bus;
    QString answer;
    // The lambda reads answer at each call, so changing the variable changes the next pick. An
    // empty string acts as a cancelled dialog.
    host::DownloadsDirHandler handler(bus, [&answer] { return answer; });

    EXPECT_FALSE(call(bus, "downloads_dir", "pickDirectory").isValid()) << "cancelled";

    answer = folder;
    const QVariantMap picked = call(bus, "downloads_dir", "pickDirectory").toMap();
    EXPECT_EQ(picked.value("path"), QVariant(folder));
    // The bookmark goes back just as pickDirectory gave it; the test does not depend on what is
    // inside.
    const QVariantMap opened = call(bus, "downloads_dir", "startAccess", QVariantMap{{"bookmark", picked.value("bookmark")}}).toMap();
    EXPECT_EQ(opened, (QVariantMap{{"path", folder}, {"stale", false}}));

    ASSERT_TRUE(QDir(folder).removeRecursively());
    // A well-formed bookmark whose folder is gone gives an empty answer, not the BAD_ARGS error
    // that malformed ones get.
    EXPECT_FALSE(call(bus, "downloads_dir", "startAccess", QVariantMap{{"bookmark", picked.value("bookmark")}}).isValid())
        << "a folder that is gone does not resolve";
}

TEST(DownloadsDirChannel, BookmarkArguments) {
    MethodChannelBus bus;
    host::DownloadsDirHandler handler(bus, [] { return QString(); });
    // The last value is a string but not Base64, and it is refused just like a missing or mistyped
    // bookmark.
    for (const QVariant& bad : {QVariant(), QVariant(QVariantMap{}), QVariant(QVariantMap{{"bookmark", 5}}),
                                QVariant(QVariantMap{{"bookmark", "%%%"}})}) {
        const auto error = errorOf([&] { call(bus, "downloads_dir", "startAccess", bad); });
        EXPECT_EQ(error, std::make_pair(QStringLiteral("BAD_ARGS"), QStringLiteral("bookmark required")))
            << bad.toString().toStdString();
    }
    // Valid Base64 that is no bookmark of ours resolves to nothing.
    EXPECT_FALSE(call(bus, "downloads_dir", "startAccess", QVariantMap{{"bookmark", QString::fromLatin1(QByteArray("/home").toBase64())}}).isValid());
    EXPECT_THROW(call(bus, "downloads_dir", "stopAccess"), NotImplementedException);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

TEST(FolderServices, FinderAndDownloadsDirOverTheHost) {
    QTemporaryDir dir;
    MethodChannelBus bus;
    QStringList revealed;
    host::FinderHandler finder(bus, [&revealed](const QString& path) { revealed.append(path); });
    QString pick;
    host::DownloadsDirHandler downloads(bus, [&pick] { return pick; });

    FinderService finderService(&bus);
    runTask(finderService.revealInFinder(QString()));
    runTask(finderService.revealInFinder(QStringLiteral("/tmp/x.zip")));
    // The handler would refuse an empty path with BAD_ARGS, so the service has to leave the call
    // out itself.
    EXPECT_EQ(revealed, QStringList{"/tmp/x.zip"}) << "an empty path is not sent";

    DownloadsDirService service(&bus);
    EXPECT_EQ(runTask(service.pickDirectory()), std::nullopt) << "cancelled";
    pick = dir.path();
    const auto picked = runTask(service.pickDirectory());
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(picked->path, dir.path());
    EXPECT_EQ(runTask(service.startAccess(picked->bookmark)), std::optional<QString>(dir.path()));
    // The same bookmark makes the raw channel call throw; the service catches that and reports no
    // folder.
    EXPECT_EQ(runTask(service.startAccess(QStringLiteral("%%%"))), std::nullopt) << "BAD_ARGS becomes none";
    EXPECT_EQ(runTask(service.startAccess(QString())), std::nullopt);
}

TEST(FolderServices, MistypedAnswersAreErrorsAndMissingHostsAreNone) {
    MethodChannelBus bus;
    DownloadsDirService service(&bus);
    // No handler is set on the bus yet, and both services have to treat that as nothing to do, not
    // as an error.
    EXPECT_EQ(runTask(service.pickDirectory()), std::nullopt);
    EXPECT_NO_THROW(runTask(FinderService(&bus).revealInFinder(QStringLiteral("/tmp/a"))));

    // The path is a number here. An answer of the wrong type must throw, so that it is not
    // mistaken for a cancelled pick.
    bus.setHandler(ChannelSide::Host, QStringLiteral("downloads_dir"), [](MethodCall) -> QCoro::Task<QVariant> {
        co_return QVariantMap{{"path", 7}, {"bookmark", "b"}};
    });
    EXPECT_THROW(runTask(service.pickDirectory()), AppException);
    // Setting a handler for the same channel replaces the one above; otherwise the numeric path
    // would throw again.
    bus.setHandler(ChannelSide::Host, QStringLiteral("downloads_dir"), [](MethodCall) -> QCoro::Task<QVariant> {
        co_return QVariantMap{{"path", "/p"}};
    });
    const auto picked = runTask(service.pickDirectory());
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(picked->bookmark, QString()) << "a missing bookmark counts as empty";
}

TEST(FolderServices, DefaultDownloadFolder) {
    // With a usable base folder the result is that folder plus Ostrel, and no fallback is needed.
    EXPECT_EQ(defaultDownloadDir([] { return QStringLiteral("/home/me/Downloads"); }),
              QStringLiteral("/home/me/Downloads/Ostrel"));

    test::MessageCapture capture;
    // The empty first answer sends the search to the fallbacks in order. The first throws and is
    // passed over, the second gives /support and ends the search, so /tmp is not used. A fallback
    // base gets the folder name ostrel_downloads instead of Ostrel.
    const QString fallback = defaultDownloadDir([] { return QString(); },
                                                {[]() -> std::optional<QString> { throw AppException("no documents"); },
                                                 [] { return std::optional<QString>("/support"); },
                                                 [] { return std::optional<QString>("/tmp"); }});
    EXPECT_EQ(fallback, QStringLiteral("/support/ostrel_downloads"));
    // One line means that only the throwing provider is logged; the empty first answer is not.
    EXPECT_EQ(capture.lines().size(), 1);
    EXPECT_TRUE(capture.text().startsWith("[downloads] base dir provider failed: no documents"));
}

}  // namespace
}  // namespace ostrel
