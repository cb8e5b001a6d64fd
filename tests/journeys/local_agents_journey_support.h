#pragma once

#include "tests/journeys/journey_harness.h"
#include "tests/support/agent_fakes/agent_fakes.h"

#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

namespace ostrel::journey {

/// One request as a local agent's runtime makes it, with its own token; the whole envelope.
inline QJsonObject asLocalAgentRuntime(const QString& origin, const QString& token, const QByteArray& method,
                                       const QString& path, const QJsonObject& body = {}) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(origin + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setTransferTimeout(20'000);
    QNetworkReply* reply = network.sendCustomRequest(request, method, QJsonDocument(body).toJson());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    const QJsonObject envelope = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return envelope;
}

/// Pairs an agent with a code of `ownerId`'s, names it, and returns its binding as the owner's
/// computer keeps it (a Claude Code agent working in `workdir`); empty when pairing failed.
inline QJsonObject pairLocalAgent(StandIn& service, const QString& ownerId, const QString& name, const QString& workdir) {
    const std::optional<QJsonObject> code = service.callAs(ownerId, "POST", QStringLiteral("/v1/agents/connect-codes"));
    if (!code) return {};
    const QJsonObject connected = asLocalAgentRuntime(service.origin(), {}, "POST", QStringLiteral("/v1/agents/connect"),
                                                      {{"code", code->value("code").toString()}, {"platform", "ostrel-local"}});
    const QJsonObject data = connected.value("data").toObject();
    const QString token = data.value("access_token").toString();
    asLocalAgentRuntime(service.origin(), token, "PATCH", QStringLiteral("/v1/users/me"), {{"nickname", name}});
    const QJsonObject agent = data.value("agent").toObject();
    return {{"agent_id", agent.value("id").toString()},
            {"user_id", agent.value("user_id").toString()},
            {"owner_id", ownerId},
            {"conversation_id", data.value("conversation").toObject().value("id").toString()},
            {"host_id", "claudecode"},
            {"workdir", workdir},
            {"nickname", name},
            {"access_token", token},
            {"refresh_token", data.value("refresh_token").toString()},
            {"created_at", "2026-01-01T10:00:00Z"}};
}

/// Writes the bindings where the app keeps them, before it starts; tokens in the file move into
/// its secure store.
inline bool bindLocalAgents(const App& app, const QJsonArray& bindings) {
    const QString support = app.folder() + QStringLiteral("/data/Ostrel");
    QDir().mkpath(support);
    QFile file(support + QStringLiteral("/local_agents.json"));
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QJsonDocument(QJsonObject{{"bindings", bindings}}).toJson());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

/// A fake program of tests/support/agent_fakes where a user's own installation puts `program`.
inline bool installFakeProgram(const App& app, const QString& fake, const QString& program) {
    const QString bin = app.folder() + QStringLiteral("/home/.local/bin");
    QDir().mkpath(bin);
    const QString target = bin + QLatin1Char('/') + program;
    QFile::remove(target);
    if (!QFile::copy(QStringLiteral(OSTREL_TESTS_DIR "/support/agent_fakes/") + fake, target)) return false;
    return QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

/// The owner's own Codex configuration: a custom provider that answers on this machine, so the
/// network checkup passes offline.
inline bool writeCodexRelayConfig(const App& app, const QString& origin) {
    const QString codexHome = app.folder() + QStringLiteral("/home/.codex");
    QDir().mkpath(codexHome);
    QFile config(codexHome + QStringLiteral("/config.toml"));
    if (!config.open(QIODevice::WriteOnly)) return false;
    config.write(QStringLiteral("model_provider = \"relay\"\n\n[model_providers.relay]\nbase_url = \"%1/v1\"\n"
                                "env_key = \"RELAY_KEY\"\n")
                     .arg(origin)
                     .toUtf8());
    return true;
}

/// The fakes' logs, and the processes of a turn whose long command runs.
inline QString readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
/// The value of `key` in every line the fake logged that has it, in order.
inline QList<qint64> logged(const QString& path, const QString& key) {
    QList<qint64> values;
    for (const QString& line : readFile(path).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject entry = QJsonDocument::fromJson(line.toUtf8()).object();
        if (entry.contains(key)) values.push_back(entry.value(key).toInteger());
    }
    return values;
}
/// The program of the turn and every command it started, found by the mark the fake gives its
/// commands (they run in sessions of their own, out of reach of any process group).
inline QList<pid_t> turnProcesses(qint64 program) {
    QList<pid_t> found = test::processesWithMarker("OSTREL_COMMAND_OF=" + QByteArray::number(program));
    QFile stat(QStringLiteral("/proc/%1/stat").arg(program));
    if (stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ")) found.push_back(pid_t(program));
    return found;
}
/// Sends `text` and waits until the fake's long command runs; its program's pid.
inline qint64 startLongCommand(App& app, const QString& log, const QString& text) {
    const qsizetype before = logged(log, QStringLiteral("program")).size();
    if (!app.sendText(text)) return 0;
    qint64 program = 0;
    eventually(
        [&] {
            const QList<qint64> programs = logged(log, QStringLiteral("program"));
            if (programs.size() > before) program = programs.last();
            return program > 0 && turnProcesses(program).size() >= 3;
        },
        60s);
    return program;
}

}  // namespace ostrel::journey
