#pragma once
// The journey tests' harness: the stand-in service and each user's app run as child processes of
// their own (each app with its own home, data, config, cache and runtime folders), as people run
// them; the test drives the apps through the driver's control lines and reads what the service
// stored from its database, read-only.

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QVariantMap>
#include <chrono>
#include <memory>
#include <optional>

namespace ostrel {
class AppLocalizations;
}

namespace ostrel::journey {

using namespace std::chrono_literals;

/// A child process in a process group of its own; the whole group is killed when the object goes,
/// whatever the test's outcome, so nothing it started outlives the test.
class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
               const QString& stderrFile);
    /// SIGKILL to the group, then reaped.
    void kill();
    /// Waits for the process to end by itself; whether it did within `bound`.
    bool waitForExit(std::chrono::milliseconds bound);
    bool running() const;
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    qint64 m_group = 0;
};

/// An X server of the journey's own: no window of another test on the machine's display takes the
/// focus, the pointer or the clipboard from the journey's apps.
class Display {
public:
    bool start(const QString& logFile);
    /// ":N", once started.
    const QString& name() const { return m_name; }

private:
    Child m_child;
    QString m_name;
};

/// The stand-in service in its own process, with development accounts, chats and friendships.
class StandIn {
public:
    struct Options {
        /// "usr_a=Alice,usr_b=Bob"
        QString accounts;
        /// "usr_a:usr_b,..."
        QString directChats;
        QString friendships;
        /// Bytes a second the service sends a stored file's body at; 0 sends it at once.
        qint64 fileBytesPerSecond = 0;
    };
    StandIn(const QString& folder, Options options);
    ~StandIn();

    bool start();
    QString origin() const { return m_origin; }
    QString logFile() const;

    /// How many QR sign-in codes the service printed so far.
    int qrCodesSeen();
    /// The first code printed after `seen` of them, within `bound`.
    std::optional<QString> qrCodeAfter(int seen, std::chrono::milliseconds bound = 15s);
    /// The last code the service printed for `address` (signing in, or adding it to an account)
    /// after `seen` codes for it, within `bound`.
    std::optional<QString> codeFor(const QString& address, int seen = 0, std::chrono::milliseconds bound = 15s);
    /// How many codes the service printed for `address` so far.
    int codesSeenFor(const QString& address);
    /// Plays the phone of a QR sign-in: scans and confirms `code` as `userId`.
    bool confirmQr(const QString& code, const QString& userId);
    /// Signs `userId` in over the API alone (for calls a person makes elsewhere, such as from another
    /// device); the access token, empty on failure.
    QString accessTokenFor(const QString& userId, const QString& deviceId);
    /// The user's encryption flag, set through the service's API as another device would.
    bool setEncryption(const QString& userId, bool enabled);
    /// A request of `userId` from another device (signed in once, on first use); the envelope's
    /// "data", nullopt unless the service answered with code 0.
    std::optional<QJsonObject> callAs(const QString& userId, const QByteArray& method, const QString& path,
                                      const QJsonObject& body = {});
    /// Ends the service's process, as an outage does; its data stays in the folder.
    void stop();

    /// Rows of a read-only query on the service's database.
    QList<QVariantMap> query(const QString& sql, const QVariantList& values = {});
    /// The id of the direct chat between `a` and `b`, empty when there is none.
    QString directChatId(const QString& a, const QString& b);

private:
    void readOutput();
    /// A request with a JSON body (or none); the envelope's "data", nullopt unless code 0.
    std::optional<QJsonObject> call(const QByteArray& method, const QString& path, const QJsonObject& body,
                                    const QList<std::pair<QByteArray, QByteArray>>& headers = {});

    QString m_folder;
    Options m_options;
    Child m_child;
    QString m_origin;
    QString m_output;
    QString m_connection;
    QHash<QString, QString> m_elsewhereTokens;
};

/// How one app looks: "light" or "dark", "en" or "zh".
struct Look {
    QString theme = QStringLiteral("light");
    QString language = QStringLiteral("en");
};

/// One person's app: the journey driver (the application as `ostrel` starts it) with its own folders.
class App {
public:
    /// `folder` holds this installation's folders; the same folder again is the same installation.
    App(StandIn& service, const Display& display, QString folder, QString name, Look look);
    ~App();

    bool start();
    /// The session bus the app connects to from its next start on (none by default).
    void setSessionBus(const QString& address) { m_sessionBus = address; }
    /// Through the sign-in page's QR corner, the service playing the phone as `userId`; true once
    /// `shown` shows (by default the chat list, which an account without chats does not show).
    bool signIn(const QString& userId, const QJsonObject& shown = {{"object", "chat-list"}});
    /// Asks the application to quit as the desktop does and waits for the process to end.
    bool quit();
    void kill();
    bool running() const { return m_child && m_child->running(); }

    /// One control line; the reply ("ok" false when the driver failed it or the app is gone).
    QJsonObject command(QJsonObject command, std::chrono::milliseconds bound = 30s);

    /// Once the selector matches (within a bound), a click at its first match's centre.
    bool click(QJsonObject selector);
    bool waitFor(QJsonObject selector, std::chrono::milliseconds bound = 15s);
    bool waitGone(QJsonObject selector, std::chrono::milliseconds bound = 15s);
    /// Waits until some text shown under `within` (empty: anywhere) contains `text`.
    bool waitText(const QString& text, const QString& within = {}, std::chrono::milliseconds bound = 15s);
    QStringList texts(QJsonObject selector = {});
    bool type(QJsonObject selector, const QString& text);
    bool key(const QString& key, bool ctrl = false);
    /// A PNG of the main window (or of the shown top-level window named `window`) in the build's
    /// test output, named after the test, this app and its look; empty, and the calling test fails,
    /// when it cannot be taken or comes out blank.
    QString shot(const QString& what, const QString& window = {});
    /// Every shown widget and the app's last log lines, for a failure message.
    QString describe();

    /// The app's own texts in its language.
    const AppLocalizations& l10n() const;
    const QString& name() const { return m_name; }
    /// The installation's folder (its home, data and cache folders lie under it).
    const QString& folder() const { return m_folder; }
    const Look& look() const { return m_look; }
    QString logFile() const;

    /// Opens the chat named `title` from the chat list and waits for its composer.
    bool openChat(const QString& title);
    /// Opens the open chat's launcher and picks the tile named `label`.
    bool launch(const QString& label);
    /// Types `text` into the open chat's composer and sends it with Enter.
    bool sendText(const QString& text);

private:
    QJsonObject exchange(QJsonObject command, std::chrono::milliseconds bound);
    QProcessEnvironment environment() const;
    void writeLook() const;

    StandIn& m_service;
    const Display& m_display;
    QString m_folder;
    QString m_name;
    Look m_look;
    std::unique_ptr<Child> m_child;
    QByteArray m_stdout;
    int m_nextId = 1;
    int m_starts = 0;
    QString m_sessionBus;
    /// The commands the driver failed, for the failure message.
    QStringList m_failed;
};

/// Turns the test's event loop until `condition` holds or `bound` passed; whether it held.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds bound = 20s) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > bound.count()) return false;
        QTest::qWait(50);
    }
    return true;
}

/// The folder of this test's screenshots and logs in the build's test output.
QString outputFolder();

}  // namespace ostrel::journey
