#pragma once

// The stand-in service as a child process of a benchmark, on a free loopback port with one direct
// chat, and the event-loop spin the benchmarks wait with.
#include "app/framework/json/json.h"
#include "bench/bench_account.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <unistd.h>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>

namespace ostrel::bench {

/// The service binary: OSTREL_SERVICE_BIN, else the one built next to the benchmark.
class ServiceProcess {
public:
    ~ServiceProcess() {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) m_process.kill();
    }

    /// Starts it with a direct chat between `userA` and `userB` and `extraArguments`; on failure
    /// `error` says why.
    bool start(const QString& userA, const QString& userB, const QStringList& extraArguments, QString& error) {
        return start(QList<QPair<QString, QString>>{{userA, userB}}, extraArguments, error);
    }
    /// The same with a direct chat for each pair; `chatIds` holds them in the pairs' order.
    bool start(const QList<QPair<QString, QString>>& pairs, const QStringList& extraArguments, QString& error) {
        QString program = qEnvironmentVariable("OSTREL_SERVICE_BIN");
        if (program.isEmpty()) program = QCoreApplication::applicationDirPath() + QStringLiteral("/../service/ostrel-service");
        for (int i = 0; i < 4; ++i) m_secret += QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OSTREL_JWT_SECRET"), QString::fromLatin1(m_secret));
        m_process.setProcessEnvironment(environment);
        const QString log = m_dir.filePath(QStringLiteral("service.log"));
        m_process.setStandardOutputFile(log);
        m_process.setStandardErrorFile(log, QIODevice::Append);
        QStringList pairTexts;
        for (const auto& [a, b] : pairs) pairTexts << a + QLatin1Char(':') + b;
        QStringList arguments{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                              m_dir.filePath(QStringLiteral("data")), QStringLiteral("--dev-direct-chats"),
                              pairTexts.join(QLatin1Char(','))};
        arguments += extraArguments;
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(5000)) {
            error = QStringLiteral("cannot start %1").arg(program);
            return false;
        }
        static const QRegularExpression listening(QStringLiteral(R"(listening on http://127\.0\.0\.1:(\d+))"));
        static const QRegularExpression chat(QStringLiteral(R"(direct chat (cnv_\S+) between (\S+) and (\S+))"));
        const bool up = spinUntil(
            [&] {
                QFile file(log);
                if (!file.open(QIODevice::ReadOnly)) return false;
                const QString text = QString::fromUtf8(file.readAll());
                const auto port = listening.match(text);
                if (!port.hasMatch()) return false;
                QHash<QString, QString> byPair;
                for (auto it = chat.globalMatch(text); it.hasNext();) {
                    const auto match = it.next();
                    byPair.insert(match.captured(2) + QLatin1Char(':') + match.captured(3), match.captured(1));
                    byPair.insert(match.captured(3) + QLatin1Char(':') + match.captured(2), match.captured(1));
                }
                QStringList ids;
                for (const QString& pair : pairTexts) {
                    if (!byPair.contains(pair)) return false;
                    ids << byPair.value(pair);
                }
                wsUrl = QStringLiteral("ws://127.0.0.1:%1/ws").arg(port.captured(1));
                chatIds = ids;
                chatId = ids.first();
                return true;
            },
            10'000);
        if (!up) error = QStringLiteral("the service did not report its port and chat");
        return up;
    }

    /// An access token of `userId` on `deviceId`, signed with this run's secret.
    QString token(const QString& userId, const QString& deviceId) const {
        const auto encoding = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const Json header = {{"alg", "HS256"}, {"typ", "JWT"}};
        const Json claims = {{"sub", userId}, {"iat", now}, {"exp", now + 3600}, {"typ", "access"}, {"did", deviceId}};
        const QByteArray input = dumpJson(header).toBase64(encoding) + '.' + dumpJson(claims).toBase64(encoding);
        const QByteArray signature = QMessageAuthenticationCode::hash(input, m_secret, QCryptographicHash::Sha256);
        return QString::fromLatin1(input + '.' + signature.toBase64(encoding));
    }

    /// "http://127.0.0.1:<port>", the origin of the REST routes.
    QString httpOrigin() const {
        QUrl url(wsUrl);
        url.setScheme(QStringLiteral("http"));
        url.setPath(QString());
        return url.toString();
    }

    /// The process's CPU time so far (user and system), in seconds; -1 when it cannot be read.
    double cpuSeconds() const {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_process.processId()));
        if (!stat.open(QIODevice::ReadOnly)) return -1;
        const QByteArray text = stat.readAll();
        // The fields after the command's closing parenthesis: state is the 3rd, utime the 14th.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13) return -1;
        return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }

    QString wsUrl;
    QString chatId;
    QStringList chatIds;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_secret;
};

}  // namespace ostrel::bench
