#pragma once

// A chat-completions service on 127.0.0.1 for the model host: "/v1/models" and
// "/v1/chat/completions", each completion answered by the next scripted step (or by the
// fallback), with every request body kept in order. A step may hold its answer back for ever.
#include "app/framework/json/json.h"
#include "tests/support/canned_http_server.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

namespace ostrel::test {

class FakeModelService {
public:
    /// Answers one completion request; nothing holds the answer back.
    using Step = std::function<std::optional<CannedReply>(const Json& body)>;

    FakeModelService()
        : m_server([this](const CannedRequest& request) { return answer(request); }) {}

    QString baseUrl() const { return m_server.origin() + QStringLiteral("/v1"); }
    const QList<CannedRequest>& requests() const { return m_server.requests(); }
    /// The decoded bodies of the completion requests, in arrival order.
    const QList<Json>& completions() const { return m_completions; }

    QStringList models{QStringLiteral("m-large"), QStringLiteral("m-small")};
    /// Refuse every completion request that declares tools with this status (0: accept them).
    int refuseToolsWith = 0;
    /// Answers completions once the script is used up.
    Step fallback = [](const Json&) { return text(QStringLiteral("fallback")); };

    void then(Step step) { m_script.push_back(std::move(step)); }
    void thenReply(CannedReply reply) {
        m_script.push_back([reply](const Json&) { return std::optional<CannedReply>(reply); });
    }
    void thenHold() {
        m_script.push_back([](const Json&) { return std::optional<CannedReply>(); });
    }

    static CannedReply json(const Json& body, int status = 200) {
        return {status, {{"content-type", "application/json"}}, dumpJson(body)};
    }
    /// An answer with text and no tool calls; `usage` is put as "total_tokens" when given.
    static CannedReply text(const QString& content, const Json& usage = Json()) {
        Json body = {{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", content.toStdString()}}}}})}};
        if (!usage.is_null()) body["usage"] = {{"total_tokens", usage}};
        return json(body);
    }
    /// An answer asking for tool calls: (name, arguments JSON text) pairs, ids "call_<n>".
    static CannedReply toolCalls(const QList<std::pair<QString, QString>>& calls, const Json& usage = Json()) {
        Json list = Json::array();
        int n = 0;
        for (const auto& [name, arguments] : calls)
            list.push_back({{"id", "call_" + std::to_string(++n)},
                            {"type", "function"},
                            {"function", {{"name", name.toStdString()}, {"arguments", arguments.toStdString()}}}});
        Json body = {{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", list}}}}})}};
        if (!usage.is_null()) body["usage"] = {{"total_tokens", usage}};
        return json(body);
    }
    static CannedReply error(int status, const QString& message) {
        return json({{"error", {{"message", message.toStdString()}}}}, status);
    }

private:
    std::optional<CannedReply> answer(const CannedRequest& request) {
        const QByteArray path = request.target.split('?').first();
        if (request.method == "GET" && path.endsWith("/models")) {
            Json data = Json::array();
            for (const QString& id : models) data.push_back({{"id", id.toStdString()}, {"object", "model"}});
            return json({{"object", "list"}, {"data", data}});
        }
        if (request.method != "POST" || !path.endsWith("/chat/completions")) return error(404, "no such route");
        const Json body = parseJsonObject(request.body).value_or(Json::object());
        m_completions.append(body);
        if (refuseToolsWith != 0 && body.contains("tools")) return error(refuseToolsWith, "tools are not supported");
        Step step = fallback;
        if (!m_script.empty()) {
            step = std::move(m_script.front());
            m_script.pop_front();
        }
        std::optional<CannedReply> reply = step(body);
        if (reply && body.value("stream", false)) return streamed(*reply);
        return reply;
    }

    /// The same answer as server-sent events: one chunk per content character run, then [DONE].
    static CannedReply streamed(const CannedReply& reply) {
        const Json whole = parseJsonObject(reply.body).value_or(Json::object());
        QString content;
        if (const Json* choices = jsonArray(whole, "choices"); choices && !choices->empty())
            if (const Json* message = jsonObject((*choices)[0], "message")) content = jsonString(*message, "content");
        QByteArray events;
        for (qsizetype at = 0; at < content.size(); at += 8) {
            const Json chunk = {
                {"choices", Json::array({{{"delta", {{"content", content.mid(at, 8).toStdString()}}}}})}};
            events += "data: " + dumpJson(chunk) + "\n\n";
        }
        events += "data: [DONE]\n\n";
        return {reply.status, {{"content-type", "text/event-stream"}}, events};
    }

    CannedHttpServer m_server;
    std::deque<Step> m_script;
    QList<Json> m_completions;
};

}  // namespace ostrel::test
