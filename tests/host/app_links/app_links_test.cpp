/*
 * Checks how links given on the command line reach the running program. Links are picked out of
 * the arguments and logged without their queries, and a second start hands its links to the first
 * over a local socket. In the in-process hand-off test, SingleInstance's urlsReceived signal feeds
 * an AppLinkForwarder, which sends each link over the MethodChannelBus as an onLink call to the
 * App side. The scheme test reads back the desktop entry that registration writes. The last test
 * runs the built program twice in one private environment and judges the order of links by the
 * first process's output.
 */
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "host/app_links.h"
#include "host/url_scheme_registration.h"
#include "tests/support/message_capture.h"
#include "tests/support/ui_helpers.h"

#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Two seconds bound the wait, so a link that never arrives fails the test instead of hanging it.
bool waitUntil(const std::function<bool()>& done) { return test::waitUntil(done, std::chrono::seconds(2)); }

TEST(AppLinks, OnlyUrlArgumentsAreOpened) {
    const QStringList arguments = {"/usr/bin/ostrel", "--verbose", "ostrel://user/abc", "not a url", "/home/me/file.txt",
                                   "https://example.org/x?y=1", "file:///etc/passwd", "ostrel://agent/1"};
    // The file: URL is dropped although it is well formed: of the eight arguments only the ostrel
    // and https links remain, in the order given.
    EXPECT_EQ(host::openedUrls(arguments), (QStringList{"ostrel://user/abc", "https://example.org/x?y=1", "ostrel://agent/1"}));
}

TEST(AppLinks, LogLinesLeaveOutQueriesAndFragments) {
    EXPECT_EQ(host::loggableUrl("ostrel://login?code=123456"), QStringLiteral("ostrel://login (query and fragment not shown)"));
    // The user name and password before the host are cut as well, though the note speaks only of
    // query and fragment.
    EXPECT_EQ(host::loggableUrl("https://bob:pw@example.org/a#token=x"),
              QStringLiteral("https://example.org/a (query and fragment not shown)"));
    EXPECT_EQ(host::loggableUrl("ostrel://user/abc"), QStringLiteral("ostrel://user/abc"));
}

TEST(AppLinks, ASecondStartHandsItsUrlsToTheFirstInOrder) {
    QTemporaryDir dir;
    const QString socket = dir.filePath("ostrel.sock");
    MethodChannelBus bus;
    host::AppLinkForwarder forwarder(bus);
    host::SingleInstance first(socket);
    ASSERT_TRUE(first.listen());
    QObject::connect(&first, &host::SingleInstance::urlsReceived, &forwarder, &host::AppLinkForwarder::open);
    // The mask holds the read and write bits of group and others, and not one of them may be set
    // on the socket file.
    EXPECT_EQ(QFileInfo(socket).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
              QFile::Permissions()) << "only the user may reach the socket";

    // Links opened before App listens wait for it.
    test::MessageCapture capture;
    // No App handler is set yet, so the forwarder has to keep this link through the three frames
    // and deliver it before the links that come later.
    forwarder.open({"ostrel://user/first?code=secret"});
    test::frames(3);
    QStringList received;
    bus.setHandler(ChannelSide::App, QStringLiteral("applinks"), [&received](MethodCall call) -> QCoro::Task<QVariant> {
        EXPECT_EQ(call.method, QStringLiteral("onLink"));
        // An argument of the wrong type leaves this marker in the list, so the comparison below
        // shows it.
        received.append(channelString(call.arguments).value_or("<not a string>"));
        co_return QVariant();
    });

    // The second start runs its hand-off while the first keeps serving its loop.
    host::SingleInstance second(socket);
    bool handed = false;
    // The zero timer fires only once waitUntil runs the event loop, which is the same loop the
    // first instance needs to take the links. A direct call here would start before that loop
    // turns.
    QTimer::singleShot(0, [&] { handed = second.handOff({"ostrel://user/a", "ostrel://agent/b", "https://x.org/c"}); });
    // Four is the one link kept from before the handler plus the three handed over.
    ASSERT_TRUE(waitUntil([&] { return received.size() == 4; })) << received.join(", ").toStdString();
    EXPECT_TRUE(handed);
    EXPECT_EQ(received, (QStringList{"ostrel://user/first?code=secret", "ostrel://user/a", "ostrel://agent/b", "https://x.org/c"}));
    // The handler did receive the link with its code, as the list above shows; only the log must
    // lack it.
    EXPECT_FALSE(capture.text().contains("secret")) << capture.text().toStdString();
    EXPECT_TRUE(capture.text().contains("[ostrel] application:open: fired with ostrel://agent/b"));

    host::SingleInstance third(dir.filePath("nobody.sock"));
    EXPECT_FALSE(third.handOff({"ostrel://user/a"})) << "no running instance to take them";
}

TEST(AppLinks, AStaleSocketIsReplaced) {
    QTemporaryDir dir;
    const QString socket = dir.filePath("ostrel.sock");
    {
        // A plain file takes the place of a socket left behind, so listen has to take over a path
        // that already exists.
        QFile stale(socket);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    host::SingleInstance instance(socket);
    EXPECT_TRUE(instance.listen());
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

TEST(UrlScheme, DesktopEntryGoesUnderXdgDataHome) {
    QTemporaryDir dir;
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    const QString path = host::registerUrlScheme(QStringLiteral("/opt/my \"apps\"/ostrel"));
    // The variable belongs to the whole process, so its earlier value is written back before the
    // checks, where a failing ASSERT would leave the test at once.
    qputenv("XDG_DATA_HOME", previous);

    EXPECT_EQ(path, dir.filePath("applications/ostrel.desktop"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray entry = file.readAll();
    // The quotes inside the path are escaped with backslashes within the quoted program name,
    // while %u stays outside the quotes. The line breaks at both ends make the whole line match.
    EXPECT_TRUE(entry.contains("\nExec=\"/opt/my \\\"apps\\\"/ostrel\" %u\n")) << entry.toStdString();
    EXPECT_TRUE(entry.contains("\nMimeType=x-scheme-handler/ostrel;\n"));
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

TEST(SingleInstanceProcess, ASecondProcessDeliversItsUrlsToTheFirst) {
    const QString executable = QCoreApplication::applicationDirPath() + QStringLiteral("/../host/ostrel");
    if (!QFileInfo(executable).isExecutable()) GTEST_SKIP() << "build the ostrel target first";
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Home and XDG folders all lie in the temporary folder, so neither process meets the user's
    // own running instance or data. Both processes get the same environment, which lets the second
    // find the first.
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"}) {
        const QString folder = home.filePath(QString::fromLatin1(name));
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QString::fromLatin1(name), folder);
    }
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess first;
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(executable, {QStringLiteral("ostrel://u/first?code=99")});
    QByteArray output;
    QElapsedTimer elapsed;
    elapsed.start();
    // The wait ends at the started line, after 20 seconds, or as soon as the process has stopped.
    // The second start must come after that line.
    while (!output.contains("[ostrel] started") && elapsed.elapsed() < 20000 && first.state() != QProcess::NotRunning) {
        first.waitForReadyRead(200);
        output += first.readAll();
    }
    ASSERT_TRUE(output.contains("[ostrel] started")) << output.toStdString();

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(executable, {QStringLiteral("ostrel://u/second"), QStringLiteral("ostrel://u/third")});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);

    // The timer was not restarted, so this limit is 30 seconds from the first start, not 30 more.
    while (!output.contains("ostrel://u/third") && elapsed.elapsed() < 30000) {
        first.waitForReadyRead(200);
        output += first.readAll();
    }
    first.terminate();
    first.waitForFinished(5000);
    const qsizetype one = output.indexOf("fired with ostrel://u/first");
    const qsizetype two = output.indexOf("fired with ostrel://u/second");
    const qsizetype three = output.indexOf("fired with ostrel://u/third");
    // indexOf gives -1 for a missing link, and the chain then fails: one must be at least 0 and
    // each later position greater than the one before.
    EXPECT_TRUE(one >= 0 && one < two && two < three) << output.toStdString();
    for (const QByteArray& line : output.split('\n'))
        if (line.startsWith("[ostrel]")) EXPECT_FALSE(line.contains("code=99")) << "queries stay out of the log";
    EXPECT_TRUE(QFile::exists(home.filePath("XDG_DATA_HOME/applications/ostrel.desktop")));
}

}  // namespace
}  // namespace ostrel
