#include "tests/journeys/journey_harness.h"

#include "app/l10n/app_localizations.h"
#include "tests/support/ui_helpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimer>
#include <QUuid>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::journey {

namespace {

// Outside a running test there is no current test info, so the plain name is used. Parameterised
// tests have slashes in their names, which become nested folders under the output folder.
QString testName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? QString::fromLatin1(info->test_suite_name()) + QLatin1Char('.') + QString::fromLatin1(info->name())
                : QStringLiteral("journey");
}

// An unreadable file gives an empty string, and a short file comes back whole because the start is
// held at 0. The empty piece after a final newline counts as a line: "a\nb\n" splits into three,
// so asking for 2 gives "b\n".
QString tail(const QString& file, int lines) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QStringList all = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    return all.mid(std::max<qsizetype>(0, all.size() - lines)).join(QLatin1Char('\n'));
}

// The mode is set separately because mkpath leaves it to the umask, and so that a folder kept from
// an earlier start gets it too. Only the last folder of the path is changed.
void makePrivateDir(const QString& path) {
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(path).constData(), 0700);
}

}  // namespace

// Creates the folder on each call, so callers can open files in it at once. The path follows the
// test running at that moment.
QString outputFolder() {
    const QString folder = QStringLiteral(OSTREL_JOURNEY_OUTPUT) + QLatin1Char('/') + testName();
    QDir().mkpath(folder);
    return folder;
}

// ---------------------------------------------------------------------------------------- Child

Child::~Child() { kill(); }

// The error file is appended to because the harness writes to the same log itself. On failure
// m_group stays 0, and kill() can still end a process that was slow to start.
bool Child::start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                  const QString& stderrFile) {
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.setProcessEnvironment(environment);
    m_process.setStandardErrorFile(stderrFile, QIODevice::Append);
    // A group of its own, so whatever the process starts goes with it; and killed with the test
    // process, should that die before its clean-up runs (a test time-out).
    m_process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    m_process.start();
    if (!m_process.waitForStarted(10'000)) return false;
    // The child made itself a group leader, so its process id is also its group id.
    m_group = m_process.processId();
    return true;
}

// Can be called repeatedly and before any start. The test for a positive group matters: kill with
// 0 would signal the test's own process group. The group goes first, so helpers die even when the
// main process has already ended; the second kill covers a process whose group was never recorded.
// Waiting afterwards collects the process before its QProcess is destroyed.
void Child::kill() {
    if (m_group > 0) ::kill(-pid_t(m_group), SIGKILL);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10'000);
    }
    m_group = 0;
}

// Returns false when the bound passes and leaves the process running, so the caller decides
// whether to kill it. For a process that had already ended, m_group is kept, and a later kill()
// still reaches what is left in the group.
bool Child::waitForExit(std::chrono::milliseconds bound) {
    if (m_process.state() == QProcess::NotRunning) return true;
    const bool ended = m_process.waitForFinished(int(bound.count()));
    // Whatever the app left running in its group goes too.
    if (ended && m_group > 0) ::kill(-pid_t(m_group), SIGKILL);
    if (ended) m_group = 0;
    return ended;
}

// This is the state QProcess last noticed. Without an event loop it moves on only through the
// waitFor calls, so polling loops need one of those in each round.
bool Child::running() const { return m_process.state() != QProcess::NotRunning; }

// -------------------------------------------------------------------------------------- Display

bool Display::start(const QString& logFile) {
    QProcess& process = m_child.process();
    // Standard output must carry nothing but the display number, so error text is kept apart and
    // goes to the log.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // The server picks a free display number itself and writes it on standard output.
    if (!m_child.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                       QProcessEnvironment::systemEnvironment(), logFile))
        return false;
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    // Ends at the first full line, after 30 seconds, or when the server exits. The newline shows
    // that the number is complete: without it, "12" might be the first half of "123".
    while (!out.contains('\n') && clock.elapsed() < 30'000 && m_child.running()) {
        process.waitForReadyRead(200);
        out += process.readAllStandardOutput();
    }
    bool ok = false;
    // "99\n" is trimmed to 99 and gives the name ":99". No output at all fails the conversion, so
    // a time-out or an early exit is reported here as false.
    const int number = out.trimmed().toInt(&ok);
    if (!ok) return false;
    m_name = QLatin1Char(':') + QString::number(number);
    return true;
}

// -------------------------------------------------------------------------------------- StandIn

StandIn::StandIn(const QString& folder, Options options)
    : m_folder(folder), m_options(std::move(options)),
      m_connection(QStringLiteral("journey-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

StandIn::~StandIn() {
    // The inner braces end the temporary database handle before removeDatabase runs; Qt warns that
    // the connection is still in use if a handle outlives it. A journey that never called query()
    // has no connection to remove.
    if (QSqlDatabase::contains(m_connection)) {
        { QSqlDatabase::database(m_connection).close(); }
        QSqlDatabase::removeDatabase(m_connection);
    }
    m_child.kill();
}

QString StandIn::logFile() const { return outputFolder() + QStringLiteral("/service.log"); }

// Returns true only once the service has printed where it listens, since every later call is built
// on that origin. Optional settings are passed on only when they are set.
bool StandIn::start() {
    makePrivateDir(m_folder + QStringLiteral("/service"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Port 0 lets the system choose a free port, so journeys can run side by side. The actual port
    // is learnt from the output below.
    env.insert(QStringLiteral("OSTREL_SERVICE_PORT"), QStringLiteral("0"));
    env.insert(QStringLiteral("OSTREL_SERVICE_DATA"), m_folder + QStringLiteral("/service"));
    env.insert(QStringLiteral("OSTREL_SERVICE_DEV_QR"), QStringLiteral("1"));
    env.insert(QStringLiteral("OSTREL_SERVICE_DEV_ACCOUNTS"), m_options.accounts);
    if (!m_options.directChats.isEmpty())
        env.insert(QStringLiteral("OSTREL_SERVICE_DEV_DIRECT_CHATS"), m_options.directChats);
    if (!m_options.friendships.isEmpty())
        env.insert(QStringLiteral("OSTREL_SERVICE_DEV_FRIENDSHIPS"), m_options.friendships);
    if (m_options.fileBytesPerSecond > 0)
        env.insert(QStringLiteral("OSTREL_SERVICE_FILE_RATE"), QString::number(m_options.fileBytesPerSecond));
    // Must come before the start: both the child's error stream and readOutput() append, so an
    // earlier run's text would otherwise stay in front.
    QFile::remove(logFile());
    if (!m_child.start(QStringLiteral(OSTREL_SERVICE_PROGRAM), {}, env, logFile())) return false;
    static const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20'000 && m_child.running()) {
        readOutput();
        if (const auto match = listening.match(m_output); match.hasMatch()) {
            m_origin = match.captured(1);
            return true;
        }
        // No event loop runs here, so this wait is also what lets QProcess take in new output and
        // notice an exit.
        m_child.process().waitForReadyRead(100);
    }
    return false;
}

// Moves what has arrived into m_output, which keeps everything since the object was made, and
// copies it to the log. It does not wait. The counting and searching methods all go through it, so
// none of them takes output away from another.
void StandIn::readOutput() {
    const QByteArray bytes = m_child.process().readAllStandardOutput();
    if (bytes.isEmpty()) return;
    m_output += QString::fromUtf8(bytes);
    QFile log(logFile());
    if (log.open(QIODevice::Append)) log.write(bytes);
}

// Take this count before the action that makes the service print a code, then hand it to
// qrCodeAfter(), which waits for the total to exceed it.
int StandIn::qrCodesSeen() {
    readOutput();
    return int(m_output.count(QStringLiteral("QR sign-in code ")));
}

namespace {
QStringList printedCodes(const QString& output, const QString& address) {
    // The address is escaped because its dots or plus signs would otherwise act as pattern
    // characters and match other addresses.
    const QRegularExpression line(QStringLiteral("code for %1: (\\d{6})").arg(QRegularExpression::escape(address)));
    QStringList codes;
    for (auto it = line.globalMatch(output); it.hasNext();) codes.append(it.next().captured(1));
    return codes;
}
}  // namespace

int StandIn::codesSeenFor(const QString& address) {
    readOutput();
    return int(printedCodes(m_output, address).size());
}

// `seen` is the count from codesSeenFor() before the code was asked for. With `seen` at 1, the old
// code is ignored until a second one is printed. If several arrived meanwhile, the newest is
// returned. Nothing is returned when the bound passes.
std::optional<QString> StandIn::codeFor(const QString& address, int seen, std::chrono::milliseconds bound) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < bound.count()) {
        readOutput();
        const QStringList codes = printedCodes(m_output, address);
        if (codes.size() > seen) return codes.last();
        m_child.process().waitForReadyRead(100);
    }
    return std::nullopt;
}

// Works like codeFor(), but for QR codes, which are printed without an address. A code asked for
// by any device raises the count, so sign-ins that overlap could take each other's code.
std::optional<QString> StandIn::qrCodeAfter(int seen, std::chrono::milliseconds bound) {
    static const QRegularExpression code(QStringLiteral("QR sign-in code (\\S+) waits"));
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < bound.count()) {
        readOutput();
        QStringList codes;
        for (auto it = code.globalMatch(m_output); it.hasNext();) codes.append(it.next().captured(1));
        if (codes.size() > seen) return codes.last();
        m_child.process().waitForReadyRead(100);
    }
    return std::nullopt;
}

// Blocks until the answer is in and returns the envelope's "data". A failure is also recorded on
// the running test, so callers need only stop. A successful answer without "data" gives an empty
// object, which still counts as success.
std::optional<QJsonObject> StandIn::call(const QByteArray& method, const QString& path, const QJsonObject& body,
                                         const QList<std::pair<QByteArray, QByteArray>>& headers) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(m_origin + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    // Without a limit, a service that stops answering would leave the loop below waiting forever;
    // the time-out aborts the request, which also emits finished.
    request.setTransferTimeout(20'000);
    QNetworkReply* reply =
        network.sendCustomRequest(request, method, body.isEmpty() && method == "GET" ? QByteArray() : QJsonDocument(body).toJson());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If the reply were already finished, its signal would have passed and the loop would never
    // quit.
    if (!reply->isFinished()) loop.exec();
    const QJsonObject envelope = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    // A missing "code" reads as -1, so a refused connection or a body that is not JSON fails here
    // too. The HTTP status is not looked at.
    if (envelope.value(QStringLiteral("code")).toInt(-1) != 0) {
        ADD_FAILURE() << method.constData() << " " << path.toStdString() << ": "
                      << QJsonDocument(envelope).toJson(QJsonDocument::Compact).toStdString();
        return std::nullopt;
    }
    return envelope.value(QStringLiteral("data")).toObject();
}

// The scan comes first, and the confirmation is sent only if the scan succeeded.
bool StandIn::confirmQr(const QString& code, const QString& userId) {
    const QJsonObject who{{"user_id", userId}};
    return call("POST", QStringLiteral("/v1/dev/qr/%1/scan").arg(code), who) &&
           call("POST", QStringLiteral("/v1/dev/qr/%1/confirm").arg(code), who);
}

// Plays both sides of a QR sign-in: the new device opens a session, the person confirms its code,
// and the device redeems it with the poll token from the first answer. The token is redeemed for
// `deviceId`, so later calls send the same id. Any failed step gives an empty string.
QString StandIn::accessTokenFor(const QString& userId, const QString& deviceId) {
    const auto session = call("POST", QStringLiteral("/v1/auth/qr/sessions"), {});
    if (!session) return {};
    const QString code = session->value(QStringLiteral("code")).toString();
    if (!confirmQr(code, userId)) return {};
    const auto redeemed =
        call("POST", QStringLiteral("/v1/auth/qr/sessions/%1/redeem").arg(session->value(QStringLiteral("qr_id")).toString()), {},
             {{"X-QR-Poll-Token", session->value(QStringLiteral("poll_token")).toString().toUtf8()},
              {"X-Device-Id", deviceId.toUtf8()}});
    return redeemed ? redeemed->value(QStringLiteral("access_token")).toString() : QString();
}

// Signs in afresh as another device of the user, so the change reaches the app under test from
// elsewhere.
bool StandIn::setEncryption(const QString& userId, bool enabled) {
    const QString token = accessTokenFor(userId, QStringLiteral("journey-elsewhere"));
    if (token.isEmpty()) return false;
    const auto answer = call("PUT", QStringLiteral("/v1/users/me/e2ee"), {{"enabled", enabled}},
                             {{"Authorization", QByteArray("Bearer " + token.toUtf8())}, {"X-Device-Id", "journey-elsewhere"}});
    return answer && answer->value(QStringLiteral("enabled")).toBool() == enabled;
}

std::optional<QJsonObject> StandIn::callAs(const QString& userId, const QByteArray& method, const QString& path,
                                           const QJsonObject& body) {
    // The reference fills the map entry in place, so each user signs in once per StandIn. A failed
    // sign-in leaves the entry empty and the next call tries again.
    QString& token = m_elsewhereTokens[userId];
    if (token.isEmpty()) token = accessTokenFor(userId, QStringLiteral("journey-elsewhere"));
    if (token.isEmpty()) return std::nullopt;
    return call(method, path, body,
                {{"Authorization", QByteArray("Bearer " + token.toUtf8())}, {"X-Device-Id", "journey-elsewhere"}});
}

void StandIn::stop() { m_child.kill(); }

// Each join requires one of the two people to be a member, so the order of `a` and `b` does not
// matter. An empty string means no such chat was found or the query failed.
QString StandIn::directChatId(const QString& a, const QString& b) {
    const auto rows = query(
        QStringLiteral("SELECT c.id AS id FROM conversations c"
                       " JOIN conversation_members x ON x.conversation_id = c.id AND x.user_id = ?"
                       " JOIN conversation_members y ON y.conversation_id = c.id AND y.user_id = ?"
                       " WHERE c.type = 'direct'"),
        {a, b});
    return rows.isEmpty() ? QString() : rows.first().value(QStringLiteral("id")).toString();
}

// Opens the service's own file on first use and keeps the connection until the destructor. It is
// read-only, so a test cannot alter the service's data, and it waits up to 5 seconds for a lock.
// An error gives an empty list like a query without rows, but also records a failure.
QList<QVariantMap> StandIn::query(const QString& sql, const QVariantList& values) {
    if (!QSqlDatabase::contains(m_connection)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(m_folder + QStringLiteral("/service/service.sqlite"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            ADD_FAILURE() << "the service's database: " << db.lastError().text().toStdString();
            return {};
        }
    }
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(sql);
    for (const QVariant& value : values) q.addBindValue(value);
    QList<QVariantMap> rows;
    if (!q.exec()) {
        ADD_FAILURE() << sql.toStdString() << ": " << q.lastError().text().toStdString();
        return rows;
    }
    while (q.next()) {
        QVariantMap row;
        // Rows are keyed by column name, so two columns of the same name would leave only the
        // later value; give them aliases.
        for (int i = 0; i < q.record().count(); ++i) row.insert(q.record().fieldName(i), q.value(i));
        rows.append(row);
    }
    return rows;
}

// ------------------------------------------------------------------------------------------ App

App::App(StandIn& service, const Display& display, QString folder, QString name, Look look)
    : m_service(service), m_display(display), m_folder(std::move(folder)), m_name(std::move(name)), m_look(std::move(look)) {}

App::~App() { kill(); }

QString App::logFile() const { return outputFolder() + QLatin1Char('/') + m_name + QStringLiteral(".log"); }

QProcessEnvironment App::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) env.remove(name);
    env.insert(QStringLiteral("HOME"), m_folder + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_folder + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_folder + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_folder + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder + QStringLiteral("/run"));
    env.insert(QStringLiteral("OSTREL_SERVICE_ORIGIN"), m_service.origin());
    // No keyring and no session bus of the tester's: each installation keeps its secrets in its own
    // owner-only file.
    env.insert(QStringLiteral("OSTREL_SECURE_STORE"), QStringLiteral("file"));
    // With the variable merely unset, D-Bus clients may find or launch a bus by themselves. An
    // address where nothing listens makes them fail instead.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               m_sessionBus.isEmpty() ? QStringLiteral("unix:path=") + m_folder + QStringLiteral("/run/no-bus") : m_sessionBus);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), m_display.name());
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // LC_ALL would override LANG, and LANGUAGE carries its own list of preferred languages, so the
    // tester's values must not be inherited.
    env.remove(QStringLiteral("LANGUAGE"));
    env.remove(QStringLiteral("LC_ALL"));
    return env;
}

void App::writeLook() const {
    // The device's display preferences, as the settings page stores them.
    const QString support = m_folder + QStringLiteral("/data/Ostrel");
    QDir().mkpath(support);
    QFile file(support + QStringLiteral("/preferences.json"));
    QJsonObject prefs;
    // Existing preferences are read first so that a restart keeps the app's other settings. The
    // theme and language are overwritten at each start, even if the app changed them itself.
    if (file.open(QIODevice::ReadOnly)) prefs = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    prefs.insert(QStringLiteral("app_theme_mode"), m_look.theme);
    prefs.insert(QStringLiteral("locale_pref"), m_look.language);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(QJsonDocument(prefs).toJson());
}

// Can be called again after quit() or kill(): the folders stay, so the app comes back as the same
// installation. The look is written before the process starts so that it is there to be read.
bool App::start() {
    for (const char* sub : {"/home", "/data", "/config", "/cache", "/run"}) makePrivateDir(m_folder + QLatin1String(sub));
    writeLook();
    m_child = std::make_unique<Child>();
    // Half a line left by the previous process would otherwise be joined to the first line of the
    // new one.
    m_stdout.clear();
    // Only the first start drops an old log; later starts append under their own heading. The
    // counter has already moved on when the heading is written, so the first reads "start 1".
    if (m_starts++ == 0) QFile::remove(logFile());
    {
        QFile log(logFile());
        if (log.open(QIODevice::Append)) log.write(QStringLiteral("==== start %1\n").arg(m_starts).toUtf8());
    }
    if (!m_child->start(QStringLiteral(OSTREL_JOURNEY_APP), {}, environment(), logFile())) return false;
    // The driver's first line says the window is up.
    const QJsonObject started = command({}, 30s);
    return started.value(QStringLiteral("event")).toString() == QLatin1String("started");
}

// Failed commands are collected for describe(). The wait for the start event is sent as an empty
// command and is not collected.
QJsonObject App::command(QJsonObject command, std::chrono::milliseconds bound) {
    QJsonObject reply = exchange(command, bound);
    if (!reply.value(QStringLiteral("ok")).toBool() && !command.isEmpty())
        m_failed.append(QString::fromUtf8(QJsonDocument(command).toJson(QJsonDocument::Compact)) + QStringLiteral(" -> ") +
                        reply.value(QStringLiteral("error")).toString());
    return reply;
}

// Sends a command and waits for the answer with its id. An empty command sends nothing and waits
// for the next event. Failures come back as an object with "ok" false and an "error", so callers
// need not tell a refusal from a time-out or an ended app.
QJsonObject App::exchange(QJsonObject command, std::chrono::milliseconds bound) {
    if (!m_child) return {{"ok", false}, {"error", "not started"}};
    QJsonValue id;
    if (!command.isEmpty()) {
        id = m_nextId++;
        command.insert(QStringLiteral("id"), id);
        m_child->process().write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    }
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < bound.count()) {
        m_stdout += m_child->process().readAllStandardOutput();
        int end;
        // Takes whole lines only; an unfinished one stays in m_stdout for the next round. Other
        // output is skipped, as are answers with another id: if command 7 timed out and 8 is
        // waiting, a late answer to 7 is dropped.
        while ((end = m_stdout.indexOf('\n')) >= 0) {
            const QByteArray line = m_stdout.left(end);
            m_stdout.remove(0, end + 1);
            if (!line.startsWith("JOURNEY ")) continue;
            const QJsonObject reply = QJsonDocument::fromJson(line.mid(8)).object();
            if (reply.value(QStringLiteral("id")) == id || (command.isEmpty() && reply.contains(QStringLiteral("event"))))
                return reply;
        }
        // Checked after the lines already read, so an answer that arrived just before the app
        // ended still counts.
        if (!m_child->running()) {
            return {{"ok", false},
                    {"error", QStringLiteral("the app ended (%1 %2)")
                                  .arg(m_child->process().exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed")
                                                                                               : QStringLiteral("exit"))
                                  .arg(m_child->process().exitCode())}};
        }
        m_child->process().waitForReadyRead(50);
    }
    return {{"ok", false}, {"error", "no answer in time"}};
}

namespace {
bool ok(const QJsonObject& reply) { return reply.value(QStringLiteral("ok")).toBool(); }

QJsonObject with(QJsonObject object, const char* op) {
    object.insert(QStringLiteral("op"), QString::fromLatin1(op));
    return object;
}
}  // namespace

// The wait gets a copy of the selector and is evaluated first; only then is the selector moved
// into the click.
bool App::click(QJsonObject selector) {
    // Pages slide and fade in: what is to be clicked may be a moment away.
    return waitFor(selector, 10s) && ok(command(with(std::move(selector), "click")));
}

// The bound is sent to the app, and the harness waits 30 seconds longer so that the app's own
// answer arrives first. For 10 seconds, the app gets 10000 ms and the exchange gets 40 seconds.
bool App::waitFor(QJsonObject selector, std::chrono::milliseconds bound) {
    QJsonObject c = with(std::move(selector), "wait");
    c.insert(QStringLiteral("timeout_ms"), int(bound.count()));
    return ok(command(c, bound + 30s));
}

bool App::waitGone(QJsonObject selector, std::chrono::milliseconds bound) {
    QJsonObject c = with(std::move(selector), "wait");
    c.insert(QStringLiteral("gone"), true);
    c.insert(QStringLiteral("timeout_ms"), int(bound.count()));
    return ok(command(c, bound + 30s));
}

bool App::waitText(const QString& text, const QString& within, std::chrono::milliseconds bound) {
    QJsonObject selector{{"text", text}};
    if (!within.isEmpty()) selector.insert(QStringLiteral("within"), within);
    return waitFor(selector, bound);
}

// A failed command also gives an empty list, so an empty result alone does not prove that nothing
// is shown.
QStringList App::texts(QJsonObject selector) {
    QStringList out;
    for (const QJsonValue& text : command(with(std::move(selector), "texts")).value(QStringLiteral("texts")).toArray())
        out.append(text.toString());
    return out;
}

bool App::type(QJsonObject selector, const QString& text) {
    QJsonObject c = with(std::move(selector), "type");
    // The text travels as "input" because "text" may already be part of the selector.
    c.insert(QStringLiteral("input"), text);
    return ok(command(c));
}

bool App::key(const QString& key, bool ctrl) { return ok(command({{"op", "key"}, {"key", key}, {"ctrl", ctrl}})); }

// Returns the file's path, or an empty string on failure. Repeating `what` within a test, for the
// same app and look, reuses the file name.
QString App::shot(const QString& what, const QString& window) {
    const QString path =
        outputFolder() + QStringLiteral("/%1-%2-%3-%4.png").arg(what, m_name, m_look.theme, m_look.language);
    QJsonObject request{{"op", "shot"}, {"path", path}};
    if (!window.isEmpty()) request.insert("window", window);
    if (!ok(command(request))) return {};
    // A shot that came out blank shows nothing a person could check: the journey fails on it.
    if (const QString fault = test::blankImageFault(QImage(path)); !fault.isEmpty()) {
        ADD_FAILURE() << "shot " << what.toStdString() << " of " << m_name.toStdString() << ": " << fault.toStdString();
        return {};
    }
    return path;
}

// Call this before kill() or quit(), since the window's texts come from the live app. The failed
// commands are listed first, so a dump that fails here does not appear among them.
QString App::describe() {
    QString out = QStringLiteral("\n---- %1's failed commands:\n%2\n---- %1's window:\n").arg(m_name, m_failed.join(QLatin1Char('\n')));
    if (running()) {
        for (const QJsonValue& row : command({{"op", "dump"}}).value(QStringLiteral("texts")).toArray())
            out += row.toString() + QLatin1Char('\n');
    } else {
        out += QStringLiteral("(the app is not running)\n");
    }
    return out + QStringLiteral("---- %1's log (%2):\n").arg(m_name, logFile()) + tail(logFile(), 40);
}

const AppLocalizations& App::l10n() const { return lookupAppLocalizations(m_look.language); }

bool App::signIn(const QString& userId, const QJsonObject& shown) {
    // Counted before the click, because the click brings up a new code. Counting afterwards could
    // include that code and leave the wait below to run out.
    const int seen = m_service.qrCodesSeen();
    if (!waitFor({{"object", "login.scan_corner"}}, 30s) || !click({{"object", "login.scan_corner"}})) return false;
    const std::optional<QString> code = m_service.qrCodeAfter(seen);
    if (!code || !m_service.confirmQr(*code, userId)) return false;
    return waitFor(shown, 30s);
}

// The answer is not examined: what counts is that the process ends within 30 seconds, whatever its
// exit code. If it does not, dropping the Child kills it. An app that is not started counts as
// having quit.
bool App::quit() {
    if (!m_child) return true;
    command({{"op", "quit"}}, 10s);
    const bool ended = m_child->waitForExit(30s);
    m_child.reset();
    return ended;
}

// Destroying the Child kills its group without giving the app a chance to save. Until the next
// start, commands answer "not started".
void App::kill() { m_child.reset(); }

// The composer field is the sign that the chat has opened, so sendText() can follow directly.
bool App::openChat(const QString& title) {
    if (!click({{"within", "chat-list"}, {"type", "ostrel::ChatListTile"}, {"text", title}})) return false;
    return waitFor({{"object", "composer-field"}}, 20s);
}

bool App::launch(const QString& label) {
    return click({{"object", "chatRoomMore"}}) && waitFor({{"within", "conversationLauncherTiles"}, {"name", label}}) &&
           click({{"within", "conversationLauncherTiles"}, {"name", label}});
}

// Success means the app accepted the text and the key, not that the message was sent or shown;
// wait for its text to check that.
bool App::sendText(const QString& text) {
    if (!type({{"object", "composer-field"}}, text)) return false;
    return key(QStringLiteral("Return"));
}

}  // namespace ostrel::journey
