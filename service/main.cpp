// ostrel-service: the local stand-in service, on 127.0.0.1 only.
//
// Settings (command-line options win over the environment):
//   --port / OSTREL_SERVICE_PORT          TCP port, default 8787 (0 = any free port)
//   --data / OSTREL_SERVICE_DATA          data folder, default "ostrel-service" in the user's data location
//   OSTREL_JWT_SECRET                     token signing secret, 32 bytes or more; only from the
//                                         environment, never the command line, where other users see it.
//                                         Without it a generated secret is kept in the data folder.
//   --fixed-code / OSTREL_SERVICE_FIXED_CODE  development: every sign-in code is this six-digit value
//   --dev-direct-chats / OSTREL_SERVICE_DEV_DIRECT_CHATS  development: direct chats made at start,
//                                         "usr_a:usr_b,usr_c:usr_d"
//   --dev-friendships / OSTREL_SERVICE_DEV_FRIENDSHIPS  development: friendships made at start,
//                                         "usr_a:usr_b,usr_a:usr_c"
//   --dev-qr / OSTREL_SERVICE_DEV_QR=1    development: a route that plays the phone of a QR sign-in
//   --v1-acks / OSTREL_SERVICE_V1_ACKS=1  realtime: offer the v1 acknowledgement mode to every client
//   --dev-accounts / OSTREL_SERVICE_DEV_ACCOUNTS  development: accounts made at start,
//                                         "usr_a=Alice,usr_h=Helper@usr_a" (an agent owned by usr_a)
//   OSTREL_SERVICE_OFFICIAL_ACCOUNT       the maker's official account made at start (the client's
//                                         default id unless set; "none" makes none)
//   OSTREL_SERVICE_AGENT_CONNECTORS       the connector catalogue file (default: two built-in entries)
//   OSTREL_SERVICE_AGENT_PLUGIN_LATEST    the latest agent plug-in version offered (default 1.2.0)
//   OSTREL_SERVICE_DEV_AGENT_IMAGES       development: a JSON file listing the shared agent images
//   OSTREL_SERVICE_AGENT_IMAGES_UNAVAILABLE=1  development: image creation answers code 10030
//   OSTREL_SERVICE_APP_VERSIONS           the JSON file of app versions by platform label
//   OSTREL_SERVICE_UPDATES_DIR            the folder "/updates/<name>" is served from
#include "app/framework/time/scheduler.h"
#include "service/accounts/dev_accounts.h"
#include "service/agents/agent_images.h"
#include "service/realtime/chat_directory.h"
#include "service/service.h"
#include "service/service_error.h"
#include "service/service_log.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

/// Quits the event loop on SIGINT or SIGTERM, outside the signal handler.
void quitOnSignals(QCoreApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        [[maybe_unused]] const auto read = ::read(g_signalPipe[0], &byte, 1);
        app.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

QString setting(const QCommandLineParser& parser, const QString& option, const char* environmentName) {
    if (parser.isSet(option)) return parser.value(option);
    return qEnvironmentVariable(environmentName);
}

[[noreturn]] void fail(const QString& message) {
    std::fprintf(stderr, "ostrel-service: %s\n", qPrintable(message));
    std::exit(2);
}

ostrel::service::ServiceSettings readSettings(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in service for Ostrel, on 127.0.0.1."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("port"), QStringLiteral("TCP port (0 = any free port)."), QStringLiteral("port")});
    parser.addOption({QStringLiteral("data"), QStringLiteral("Data folder."), QStringLiteral("folder")});
    parser.addOption({QStringLiteral("fixed-code"), QStringLiteral("Development: fixed six-digit sign-in code."),
                      QStringLiteral("code")});
    parser.addOption({QStringLiteral("dev-direct-chats"),
                      QStringLiteral("Development: direct chats made at start, \"usr_a:usr_b,...\"."),
                      QStringLiteral("pairs")});
    parser.addOption({QStringLiteral("dev-friendships"),
                      QStringLiteral("Development: friendships made at start, \"usr_a:usr_b,...\"."),
                      QStringLiteral("pairs")});
    parser.addOption({QStringLiteral("glimlet-downloads"),
                      QStringLiteral("The folder \"/glimlet/<name>\" downloads are served from."), QStringLiteral("dir")});
    parser.addOption({QStringLiteral("dev-glimlet-suffix"),
                      QStringLiteral("Development: the demo Glimlet site for every host below this suffix."),
                      QStringLiteral("suffix")});
    parser.addOption({QStringLiteral("dev-qr"),
                      QStringLiteral("Development: a route that scans, confirms or rejects QR sign-ins.")});
    parser.addOption({QStringLiteral("dev-permission-requests"),
                      QStringLiteral("Development: a route that makes an agent account raise a permission request.")});
    parser.addOption({QStringLiteral("v1-acks"), QStringLiteral("Realtime: offer the v1 acknowledgement mode.")});
    parser.addOption({QStringLiteral("dev-accounts"),
                      QStringLiteral("Development: accounts made at start, \"usr_a=Alice,usr_h=Helper@usr_a\"."),
                      QStringLiteral("accounts")});
    parser.process(app);

    ostrel::service::ServiceSettings settings;
    const QString port = setting(parser, QStringLiteral("port"), "OSTREL_SERVICE_PORT");
    if (!port.isEmpty()) {
        bool ok = false;
        const uint value = port.toUInt(&ok);
        if (!ok || value > 65535) fail(QStringLiteral("invalid port \"%1\"").arg(port));
        settings.port = quint16(value);
    }
    settings.dataDir = setting(parser, QStringLiteral("data"), "OSTREL_SERVICE_DATA");
    if (settings.dataDir.isEmpty())
        settings.dataDir =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/ostrel-service");
    const QByteArray secret = qgetenv("OSTREL_JWT_SECRET");
    if (!secret.isEmpty()) settings.jwtSecret = secret;
    const QString code = setting(parser, QStringLiteral("fixed-code"), "OSTREL_SERVICE_FIXED_CODE");
    if (!code.isEmpty()) {
        if (!QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(code).hasMatch())
            fail(QStringLiteral("the fixed sign-in code must be six digits"));
        settings.fixedSignInCode = code;
    }
    const QString pairs = setting(parser, QStringLiteral("dev-direct-chats"), "OSTREL_SERVICE_DEV_DIRECT_CHATS");
    if (!pairs.isEmpty()) {
        const auto parsed = ostrel::service::parseDirectChatPairs(pairs);
        if (!parsed) fail(QStringLiteral("invalid direct chat pairs \"%1\"").arg(pairs));
        settings.devDirectChats = *parsed;
    }
    const QString friendships = setting(parser, QStringLiteral("dev-friendships"), "OSTREL_SERVICE_DEV_FRIENDSHIPS");
    if (!friendships.isEmpty()) {
        const auto parsed = ostrel::service::parseDirectChatPairs(friendships);
        if (!parsed) fail(QStringLiteral("invalid friendship pairs \"%1\"").arg(friendships));
        settings.devFriendships = *parsed;
    }
    const QString accounts = setting(parser, QStringLiteral("dev-accounts"), "OSTREL_SERVICE_DEV_ACCOUNTS");
    if (!accounts.isEmpty()) {
        const auto parsed = ostrel::service::parseDevAccounts(accounts);
        if (!parsed) fail(QStringLiteral("invalid development accounts \"%1\"").arg(accounts));
        settings.devAccounts = *parsed;
    }
    const QString official = qEnvironmentVariable("OSTREL_SERVICE_OFFICIAL_ACCOUNT");
    settings.officialAccountId = official.isEmpty() ? QStringLiteral("usr_01JC0FF1C1A1ACC0VNT0000000")
                                 : official == QLatin1String("none") ? QString()
                                                                     : official;
    settings.agentConnectorsFile = qEnvironmentVariable("OSTREL_SERVICE_AGENT_CONNECTORS");
    settings.appVersionsFile = qEnvironmentVariable("OSTREL_SERVICE_APP_VERSIONS");
    settings.updatesDir = qEnvironmentVariable("OSTREL_SERVICE_UPDATES_DIR");
    if (const QString rate = qEnvironmentVariable("OSTREL_SERVICE_FILE_RATE"); !rate.isEmpty()) {
        bool ok = false;
        settings.fileBytesPerSecond = rate.toLongLong(&ok);
        if (!ok || settings.fileBytesPerSecond < 0)
            fail(QStringLiteral("invalid file rate \"%1\" (bytes a second)").arg(rate));
    }
    if (const QString latest = qEnvironmentVariable("OSTREL_SERVICE_AGENT_PLUGIN_LATEST"); !latest.isEmpty())
        settings.agentPluginLatestVersion = latest;
    if (const QString images = qEnvironmentVariable("OSTREL_SERVICE_DEV_AGENT_IMAGES"); !images.isEmpty()) {
        const auto parsed = ostrel::service::readAgentImageSettings(images);
        if (!parsed) fail(QStringLiteral("invalid agent images file \"%1\"").arg(images));
        settings.devAgentImages = *parsed;
    }
    settings.agentImagesUnavailable = qgetenv("OSTREL_SERVICE_AGENT_IMAGES_UNAVAILABLE") == "1";
    settings.glimletDownloadDir = setting(parser, QStringLiteral("glimlet-downloads"), "OSTREL_SERVICE_GLIMLET_DOWNLOADS");
    settings.glimletDemoHostSuffix =
        setting(parser, QStringLiteral("dev-glimlet-suffix"), "OSTREL_SERVICE_DEV_GLIMLET_SUFFIX");
    settings.devQrSignIn = parser.isSet(QStringLiteral("dev-qr")) || qgetenv("OSTREL_SERVICE_DEV_QR") == "1";
    settings.devPermissionRequests = parser.isSet(QStringLiteral("dev-permission-requests")) ||
                                     qgetenv("OSTREL_SERVICE_DEV_PERMISSION_REQUESTS") == "1";
    settings.realtimeV1Acks = parser.isSet(QStringLiteral("v1-acks")) || qgetenv("OSTREL_SERVICE_V1_ACKS") == "1";
    return settings;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrel-service"));
    const ostrel::service::ServiceSettings settings = readSettings(app);

    ostrel::QtScheduler scheduler;
    ostrel::service::Service service(settings, scheduler);
    try {
        service.start();
    } catch (const ostrel::service::ServiceError& error) {
        fail(error.message());
    }
    quitOnSignals(app);
    ostrel::service::log(QStringLiteral("listening on %1 (data in %2)").arg(service.baseUrl(), settings.dataDir));
    const int status = app.exec();
    ostrel::service::log(QStringLiteral("stopped"));
    return status;
}
