/*
 * Runs an agent turn against an HTTP endpoint that speaks the chat-completions format, and tests
 * such an endpoint before it is used. A turn reads the stored service record, builds a system and
 * a user message, then loops: post the conversation, run the tool calls in the answer, append
 * their results, and post again until an answer carries no calls. Tool calls go either to the
 * local toolset or over JSON-RPC to the tool server granted for the turn. The stop handle and the
 * loop share one Turn object, and its token count is added to the stored usage once the loop has
 * ended.
 */
#include "app/core/services/local_agent/api_model_host.h"

#include "app/core/network/http_transport.h"
#include "app/core/network/human_error.h"
#include "app/core/services/local_agent/api_agent_tools.h"
#include "app/core/services/local_agent/api_service_config.h"
#include "app/core/services/local_agent/claimed_write.h"
#include "app/framework/async/with_timeout.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"
#include "app/l10n/app_localizations.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>

namespace ostrel {

// The outcome of one chat-completions post. A set error means the endpoint answered with status
// 400 or above. A body that did not parse as an object leaves both body and error empty, so a
// caller must check failed() and a null message() separately.
struct ModelAnswer {
    int status = 0;
    std::optional<Json> body;
    std::optional<QString> error;

    bool failed() const { return error.has_value(); }
    // Returns a pointer into body, valid as long as this answer lives unchanged. A missing body, a
    // missing or empty "choices" array and a first entry that is not an object all give nullptr.
    const Json* firstChoice() const {
        if (!body) return nullptr;
        const Json* choices = jsonArray(*body, "choices");
        if (!choices || choices->empty() || !(*choices)[0].is_object()) return nullptr;
        return &(*choices)[0];
    }
    const Json* message() const {
        const Json* choice = firstChoice();
        return choice ? jsonObject(*choice, "message") : nullptr;
    }
};

namespace {

constexpr auto kModelConnectTimeout = std::chrono::seconds(20);
constexpr auto kModelIdleTimeout = std::chrono::seconds(90);
// Measured on the raw file. Base64 turns 3 bytes into 4 characters, so a file at the 6 MiB cap
// adds 8 MiB of text to the request.
constexpr qint64 kModelImageByteCap = 6 * 1024 * 1024;
// Counted in UTF-16 units of message content as modelMessagesSize adds them up, not in tokens.
constexpr qsizetype kModelContextBudget = 120000;
// How many leading characters of an old tool result survive when trimForBudget compacts it.
constexpr qsizetype kModelToolKeep = 400;

const QString kNoTurnTools = QStringLiteral("Failed: that tool is not available this turn.");

// Drops trailing slashes so that appending a path such as "/models" gives exactly one: a base
// ending in "/v1//" becomes "/v1". A base made of nothing but slashes ends up empty, which also
// ends the loop.
QString modelTrimmedBase(const QString& baseUrl) {
    QString base = baseUrl.trimmed();
    while (base.endsWith(u'/')) base.chop(1);
    return base;
}

// A blank key leaves the authorization header out altogether, so an endpoint that needs no key
// does not get an empty "Bearer ".
HttpHeaders modelHeaders(const QString& apiKey, bool json) {
    HttpHeaders headers;
    if (json) headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json; charset=utf-8")));
    const QString key = apiKey.trimmed();
    if (!key.isEmpty()) headers.append(qMakePair(QByteArray("authorization"), "Bearer " + key.toUtf8()));
    return headers;
}

HttpTimeouts modelTimeouts() { return {kModelConnectTimeout, kModelIdleTimeout, kModelIdleTimeout}; }

/// A failure in words the owner reads in their language: a service that was not reached, one that
/// was reached and did not answer in time; anything else is its own text.
QString describeModelFailure(std::exception_ptr error) {
    // Rethrowing is how the type inside an exception_ptr is recovered. The pointer must not be
    // null, so callers pass std::current_exception() from within a catch block.
    try {
        std::rethrow_exception(error);
    } catch (const TransportException& failure) {
        const AppLocalizations& texts = activeAppLocalizations();
        switch (failure.kind()) {
        case TransportFailureKind::connectionError:
        case TransportFailureKind::connectionTimeout:
        case TransportFailureKind::badCertificate:
            return texts.localAgentModelUnreachable();
        case TransportFailureKind::sendTimeout:
        case TransportFailureKind::receiveTimeout:
            return texts.localAgentModelNoAnswer();
        default:
            return humanError(std::current_exception(), texts);
        }
    } catch (const AppException& failure) {
        return failure.message();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}


// Strings and body are taken by value because the coroutine may outlive the caller's temporaries.
// The transport is a bare pointer and must stay alive until the task finishes. Connection failures
// are thrown, while an HTTP error comes back inside the ModelAnswer with its status, which lets
// callers tell 401 or 403 from other errors.
QCoro::Task<ModelAnswer> postModelRequest(HttpTransport* transport, QString apiKey, QString baseUrl, Json body,
                                          std::optional<CancelToken> cancel) {
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(modelTrimmedBase(baseUrl) + QStringLiteral("/chat/completions"));
    request.headers = modelHeaders(apiKey, true);
    request.body = dumpJson(body);
    request.timeouts = modelTimeouts();
    // An error status must arrive as an ordinary response here, since its body holds the text that
    // unwrapApiError picks out below.
    request.acceptAnyStatus = true;
    request.cancel = std::move(cancel);
    QCoro::Task<HttpResponse> sending = transport->send(std::move(request));
    const HttpResponse response = co_await sending;
    ModelAnswer answer;
    answer.status = response.status;
    if (response.status >= 400) {
        answer.error = ApiModelHost::unwrapApiError(response.body);
        co_return answer;
    }
    if (std::optional<Json> decoded = parseJsonObject(response.body)) answer.body = std::move(*decoded);
    co_return answer;
}

// Lists the model ids the endpoint offers, sorted. An HTTP error or a body without a "data" array
// gives an empty list instead of a failure, so verify can go on with an endpoint that has no
// listing. Connection errors still throw.
QCoro::Task<QStringList> listEndpointModels(HttpTransport* transport, QString apiKey, QString baseUrl) {
    HttpRequest request;
    request.url = QUrl(modelTrimmedBase(baseUrl) + QStringLiteral("/models"));
    request.headers = modelHeaders(apiKey, false);
    request.timeouts = modelTimeouts();
    request.acceptAnyStatus = true;
    QCoro::Task<HttpResponse> sending = transport->send(std::move(request));
    const HttpResponse response = co_await sending;
    QStringList models;
    if (response.status >= 400) co_return models;
    const std::optional<Json> body = parseJsonObject(response.body);
    const Json* data = body ? jsonArray(*body, "data") : nullptr;
    if (!data) co_return models;
    for (const Json& item : *data) {
        // An id that is not a string is kept in its serialized form; entries with no id are
        // skipped.
        if (!item.is_object() || !item.contains("id")) continue;
        const Json& id = item["id"];
        models.append(id.is_string() ? QString::fromStdString(id.get<std::string>()) : dumpJsonString(id));
    }
    models.sort();
    co_return models;
}

// A declaration with no parameters, sent by verify to see whether the endpoint rejects a request
// that carries "tools". What counts is the response status; a call to it in the answer is not
// acted on.
Json capabilityProbeTool() {
    return {{"type", "function"},
            {"function",
             {{"name", "ostrel_capability_probe"},
              {"description", "Never call this. It exists only so Ostrel can tell whether this endpoint accepts tool "
                              "declarations at all."},
              {"parameters", {{"type", "object"}, {"properties", Json::object()}}}}}};
}

// Message content may be a string or a structured value. Structured content is returned as
// serialized JSON, and absent or null content as an empty string.
QString modelContentText(const Json& message) {
    const auto it = message.find("content");
    if (it == message.end() || it->is_null()) return QString();
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return dumpJsonString(*it);
}

// Reads usage.total_tokens, given either as an integer or as a numeric string: 1234 and " 1234 "
// both give 1234. A missing field, unreadable text or a fractional number counts as 0, so such an
// answer adds nothing to the day's usage.
qint64 modelUsageTokens(const ModelAnswer& answer) {
    if (!answer.body) return 0;
    const Json* usage = jsonObject(*answer.body, "usage");
    if (!usage) return 0;
    const auto it = usage->find("total_tokens");
    if (it == usage->end()) return 0;
    if (it->is_number_integer()) return it->get<qint64>();
    if (it->is_string()) {
        bool ok = false;
        const qint64 value = QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? value : 0;
    }
    return 0;
}

// Arguments normally arrive as a string holding JSON, but an endpoint may send the object itself.
// Both forms end up as text that runModelTool parses, and a call without arguments becomes "{}".
QString modelArgumentsText(const Json& call) {
    const Json* function = jsonObject(call, "function");
    if (!function) return QStringLiteral("{}");
    const auto it = function->find("arguments");
    if (it == function->end() || it->is_null()) return QStringLiteral("{}");
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return dumpJsonString(*it);
}

QString modelCallName(const Json& call) {
    const Json* function = jsonObject(call, "function");
    if (!function) return QString();
    const auto it = function->find("name");
    if (it == function->end() || it->is_null()) return QString();
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : dumpJsonString(*it);
}

// Builds the short text shown for a running tool from the first usable argument, in the order of
// this list. With {"query": "x", "path": "notes.md"} the path wins, giving the tool name followed
// by "notes.md". Blank or non-string values are passed over, and with none left the name stands
// alone.
QString modelActivityLine(const QString& name, const Json& arguments) {
    for (const char* key : {"path", "pattern", "inbox_path", "query"}) {
        const auto it = arguments.find(key);
        if (it == arguments.end() || !it->is_string()) continue;
        const QString value = QString::fromStdString(it->get<std::string>());
        if (!value.trimmed().isEmpty()) return name + u' ' + value;
    }
    return name;
}

/// The tool server's JSON-RPC answer to one request of the grant.
QCoro::Task<std::optional<Json>> grantRpc(std::shared_ptr<Scheduler> scheduler, HostToolSurface grant, QString method,
                                          Json params, std::optional<CancelToken> cancel) {
    // The transport is a local of the coroutine, so it lives in the coroutine frame until the
    // response has been received.
    HttpTransport transport(scheduler);
    HttpRequest request;
    request.method = "POST";
    request.url = grant.url;
    request.headers = {{"content-type", "application/json; charset=utf-8"}, {"authorization", "Bearer " + grant.token.toUtf8()}};
    // The id is derived from the clock. One request gets one response on its own HTTP exchange, so
    // the id is not compared with the answer.
    const Json body = {{"jsonrpc", "2.0"},
                       {"id", scheduler->nowMs() * 1000},
                       {"method", method.toStdString()},
                       {"params", std::move(params)}};
    request.body = dumpJson(body);
    request.timeouts = modelTimeouts();
    request.acceptAnyStatus = true;
    request.cancel = std::move(cancel);
    QCoro::Task<HttpResponse> sending = transport.send(std::move(request));
    const HttpResponse response = co_await sending;
    const std::optional<Json> answer = parseJsonObject(response.body);
    if (answer) {
        // The JSON-RPC error is looked at before the HTTP status, so the server's own message wins
        // over the generic status text when both report a failure.
        if (const Json* error = jsonObject(*answer, "error"))
            throw AppException(jsonOptString(*error, "message").value_or(dumpJsonString(*error)));
    }
    if (response.status < 200 || response.status > 299)
        throw AppException(QStringLiteral("the tool server answered HTTP %1").arg(response.status));
    // A successful status without a usable result object gives nullopt. Callers treat that as an
    // empty answer, not as an error.
    if (!answer) co_return std::nullopt;
    if (const Json* result = jsonObject(*answer, "result")) co_return *result;
    co_return std::nullopt;
}

// Gets the granted tools the model may be offered this turn. Whatever goes wrong, the result is an
// empty list and no exception, so a turn can still run with the local toolset when the tool server
// does not answer.
QCoro::Task<QList<McpToolSpec>> fetchGrantTools(std::shared_ptr<Scheduler> scheduler, HostToolSurface grant,
                                                std::optional<CancelToken> cancel) {
    QList<McpToolSpec> tools;
    try {
        QCoro::Task<std::optional<Json>> listing =
            grantRpc(scheduler, grant, QStringLiteral("tools/list"), Json::object(), std::move(cancel));
        const std::optional<Json> result = co_await listing;
        const Json* listed = result ? jsonArray(*result, "tools") : nullptr;
        if (!listed) co_return tools;
        for (const Json& item : *listed) {
            if (!item.is_object()) continue;
            const QString name = jsonString(item, "name");
            // The server may list more tools than this grant covers; names outside allowedTools
            // are not offered to the model.
            if (!grant.allowedTools.contains(name)) continue;
            const Json* schema = jsonObject(item, "inputSchema");
            // A tool without a schema is declared as taking a plain object, because the function
            // declaration built in run() needs a parameters value.
            tools.append({name, jsonString(item, "description"), schema ? *schema : Json{{"type", "object"}}});
        }
    } catch (...) {
        // Drops entries gathered before the failure, so the caller gets the whole list or nothing.
        tools.clear();
    }
    co_return tools;
}

// Calls one tool on the granted server and returns its text. Transport errors, JSON-RPC errors and
// results flagged isError all leave as exceptions, which runModelTool turns into "Failed: ..."
// text for the model.
QCoro::Task<QString> callGrantTool(std::shared_ptr<Scheduler> scheduler, HostToolSurface grant, QString name,
                                   Json arguments, std::optional<CancelToken> cancel) {
    QCoro::Task<std::optional<Json>> calling =
        grantRpc(scheduler, grant, QStringLiteral("tools/call"),
                 Json{{"name", name.toStdString()}, {"arguments", std::move(arguments)}}, std::move(cancel));
    const std::optional<Json> result = co_await calling;
    QString text;
    if (result) {
        if (const Json* content = jsonArray(*result, "content")) {
            // Text parts are joined with no separator, and parts of other types are left out.
            for (const Json& part : *content)
                if (jsonString(part, "type") == u"text") text += jsonString(part, "text");
        }
        if (jsonBool(*result, "isError"))
            throw AppException(text.isEmpty() ? QStringLiteral("tool reported an error") : text);
    }
    // A tool that succeeds silently still needs a result the model can read, so empty text becomes
    // "ok".
    co_return text.isEmpty() ? QStringLiteral("ok") : text;
}

// Expects a lowercased path. The fallback to JPEG covers .jpg and .jpeg, the two remaining endings
// that modelIsImage accepts.
QString modelImageType(const QString& lowerPath) {
    if (lowerPath.endsWith(QStringLiteral(".png"))) return QStringLiteral("image/png");
    if (lowerPath.endsWith(QStringLiteral(".gif"))) return QStringLiteral("image/gif");
    if (lowerPath.endsWith(QStringLiteral(".webp"))) return QStringLiteral("image/webp");
    return QStringLiteral("image/jpeg");
}

bool modelIsImage(const QString& path) {
    const QString lower = path.toLower();
    for (const char* suffix : {".png", ".jpg", ".jpeg", ".gif", ".webp"})
        if (lower.endsWith(QLatin1String(suffix))) return true;
    return false;
}

// Used just to word the notice about files the model cannot perceive; audio is not sent to the
// endpoint.
bool modelIsAudio(const QString& path) {
    const QString lower = path.toLower();
    for (const char* suffix : {".m4a", ".mp3", ".wav", ".aac", ".ogg"})
        if (lower.endsWith(QLatin1String(suffix))) return true;
    return false;
}

// Embeds an image file as a data URL. Returns nullopt for a path that is not a regular file, a
// file over the byte cap, or one that cannot be opened or read in full.
std::optional<QString> modelImageDataUrl(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kModelImageByteCap) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll does not report an error through its return value, so a short read, or a file that
    // changed size in between, is detected by comparing the lengths.
    if (bytes.size() != info.size()) return std::nullopt;
    return QStringLiteral("data:") + modelImageType(path.toLower()) + QStringLiteral(";base64,") +
           QString::fromLatin1(bytes.toBase64());
}

// Must measure the same form for string and structured content each time, because trimForBudget
// corrects its running total by the difference of two calls. For a message made of parts this is
// the serialized length, embedded base64 images included.
qsizetype modelContentLength(const Json& message) {
    const auto it = message.find("content");
    if (it == message.end() || it->is_null()) return 0;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>()).size();
    return dumpJsonString(*it).size();
}

qsizetype modelMessagesSize(const Json& messages) {
    qsizetype size = 0;
    for (const Json& message : messages) size += modelContentLength(message);
    return size;
}

/// Runs one tool call of the model; a failure becomes the text the model reads.
QCoro::Task<QString> runModelTool(HostActivityCallback onActivity, QString workdir, ApiAgentToolset toolset,
                                  std::optional<HostToolSurface> grant, QString name, QString argumentsText,
                                  QString callId, std::shared_ptr<Scheduler> scheduler, CancelToken cancel) {
    // Blank arguments mean a call without parameters and are read as "{}". Malformed JSON returns
    // at once, before the started activity is reported, and the text tells the model how to resend
    // the call.
    std::optional<Json> decoded = parseJson(argumentsText.trimmed().isEmpty() ? QByteArray("{}") : argumentsText.toUtf8());
    if (!decoded) co_return QStringLiteral("Failed: arguments were not valid JSON. Send them as a JSON object.");
    // Valid JSON of another shape, such as [1, 2], is replaced by an empty object, so the tool
    // itself deals with the missing fields.
    const Json arguments = decoded->is_object() ? std::move(*decoded) : Json::object();
    // The lambda holds references to the coroutine's parameters and locals. It must not be stored
    // or called after this coroutine ends; here it is called only directly from this body.
    const auto report = [&](HostActivityPhase phase, std::optional<bool> isError) {
        if (!onActivity) return;
        HostActivity activity{.id = callId, .phase = phase, .cwd = workdir, .kind = name, .isError = isError};
        if (phase == HostActivityPhase::started) activity.command = modelActivityLine(name, arguments);
        onActivity(activity);
    };
    report(HostActivityPhase::started, std::nullopt);
    // A name the local toolset does not handle can only go to a granted server. Without a grant
    // there is nowhere to send it, and dereferencing grant below would be invalid.
    if (!ApiAgentToolset::handles(name) && !grant) {
        report(HostActivityPhase::completed, true);
        co_return kNoTurnTools;
    }
    QString result;
    bool failed = false;
    try {
        if (ApiAgentToolset::handles(name)) {
            QCoro::Task<QString> invoking = toolset.invoke(name, arguments);
            result = co_await invoking;
        } else {
            QCoro::Task<QString> calling = callGrantTool(scheduler, *grant, name, arguments, cancel);
            result = co_await calling;
        }
    } catch (...) {
        // The failure is stored instead of returned from here so that the completed report below
        // also covers it. Each started report from this function is thereby followed by a
        // completed one.
        failed = true;
        result = QStringLiteral("Failed: ") + describeModelFailure(std::current_exception());
    }
    report(HostActivityPhase::completed, failed);
    co_return result;
}

}  // namespace

const ApiModelHostIdentity ApiModelHost::kDeepseek{
    QStringLiteral("deepseek"), QStringLiteral("DeepSeek"), QStringLiteral("assets/brands/deepseek.svg"),
    QStringLiteral("https://platform.deepseek.com/api_keys"), QStringLiteral("https://api.deepseek.com/v1"),
    ApiServiceKind::vendor};
const ApiModelHostIdentity ApiModelHost::kOpenAiCompatible{QStringLiteral("openai_compatible"),
                                                           QStringLiteral("OpenAI API"),
                                                           std::nullopt,
                                                           std::nullopt,
                                                           QStringLiteral("https://api.openai.com/v1"),
                                                           ApiServiceKind::compatible};
const ApiModelHostIdentity ApiModelHost::kOllama{
    QStringLiteral("ollama"), QStringLiteral("Ollama"), QStringLiteral("assets/brands/ollama.svg"),
    QStringLiteral("https://ollama.com/download"), QStringLiteral("http://localhost:11434/v1"), ApiServiceKind::local};

// Appended by run() as a user message after the tool results of the second-to-last request, so the
// final request already asks for a closing answer.
const QString ApiModelHost::kToolLimitNotice = QStringLiteral(
    "You have reached this turn's tool limit. Stop calling tools and answer now with what you already have. Say "
    "plainly what you did not get to finish — do not imply it is done.");

ApiModelHost::ApiModelHost(ApiModelHostIdentity identity, Options options)
    : m_identity(std::move(identity)), m_options(std::move(options)) {}

LocalAgentServiceKind ApiModelHost::serviceKind() const {
    return m_identity.kind == ApiServiceKind::local ? LocalAgentServiceKind::localModel
                                                    : LocalAgentServiceKind::modelApi;
}

// The stored name, once run() has filled it in, takes precedence over the name fixed in the
// identity. A null pointer and an empty string both fall back to the identity.
QString ApiModelHost::displayName() const {
    return m_recordName && !m_recordName->isEmpty() ? *m_recordName : m_identity.displayName;
}

LocalAgentServiceCredit ApiModelHost::serviceCredit() const {
    switch (m_identity.kind) {
    case ApiServiceKind::vendor: return LocalAgentServiceCredit::ownApiKey;
    case ApiServiceKind::compatible: return LocalAgentServiceCredit::anyEndpoint;
    case ApiServiceKind::local: return LocalAgentServiceCredit::offlineFree;
    }
    // Reached only if kind holds a value outside the enumerators above.
    return LocalAgentServiceCredit::anyEndpoint;
}

// Makes a separate host for one stored service with the same options. The id is what matters:
// probe() and run() use it to read and write the record and usage in the shared store. A blank
// name keeps the display name of this host.
std::shared_ptr<LocalAgentHost> ApiModelHost::forInstance(const QString& id, const std::optional<QString>& name) const {
    ApiModelHostIdentity identity = m_identity;
    identity.id = id;
    const QString trimmed = name.value_or(QString()).trimmed();
    if (!trimmed.isEmpty()) identity.displayName = trimmed;
    auto instance = std::make_shared<ApiModelHost>(std::move(identity), m_options);
    // Each instance gets its own string, still empty, so displayName() shows the identity's name
    // until run() has read a record with a name.
    instance->m_recordName = std::make_shared<QString>();
    return instance;
}

// Each colour must appear, in English or Chinese, but the order is not checked. "Red, yellow,
// blue" and "红黄蓝" pass, while "red and blue" fails because yellow is missing.
bool ApiModelHost::sawProbeImage(const QString& text) {
    const QString lower = text.toLower();
    const QList<QStringList> colours{QStringList{QStringLiteral("red"), QStringLiteral("红")},
                                     QStringList{QStringLiteral("yellow"), QStringLiteral("黄")},
                                     QStringList{QStringLiteral("blue"), QStringLiteral("蓝")}};
    for (const QStringList& words : colours) {
        bool seen = false;
        for (const QString& word : words) seen = seen || lower.contains(word);
        if (!seen) return false;
    }
    return true;
}

// Finds the most specific error text in a response body. It tries error.message, then error as a
// string, then a top-level message, and last the raw body. For example, {"error": {"message": "bad
// key"}} gives "bad key", while {"error": "", "message": "busy"} skips the empty string and gives
// "busy".
QString ApiModelHost::unwrapApiError(const QByteArray& body) {
    if (const std::optional<Json> decoded = parseJsonObject(body)) {
        const auto error = decoded->find("error");
        if (error != decoded->end()) {
            if (error->is_object() && error->contains("message") && !(*error)["message"].is_null()) {
                const Json& message = (*error)["message"];
                return message.is_string() ? QString::fromStdString(message.get<std::string>()) : dumpJsonString(message);
            }
            if (error->is_string() && !error->get<std::string>().empty())
                return QString::fromStdString(error->get<std::string>());
        }
        const auto message = decoded->find("message");
        if (message != decoded->end() && !message->is_null())
            return message->is_string() ? QString::fromStdString(message->get<std::string>())
                                        : dumpJsonString(*message);
    }
    // Bodies that are not a JSON object, such as a proxy's HTML page, are shown as they are. The
    // result is non-empty in this branch, so the user does not get a blank reason.
    const QString text = QString::fromUtf8(body).trimmed();
    return text.isEmpty() ? QStringLiteral("empty response") : text;
}

// The picture is drawn and encoded on first use, then kept for the life of the process. The
// returned reference therefore stays valid.
const QString& ApiModelHost::probeImageDataUrl() {
    static const QString url = []() -> QString {
        QImage image(128, 128, QImage::Format_RGB32);
        QPainter painter(&image);
        // Integer division gives 42, so the stripes cover rows 0 to 41, 42 to 83 and 84 to 127.
        // The last one takes the 2 rows left over from rounding. Covering the whole image matters,
        // since a new QImage starts with undefined pixels.
        const int stripe = 128 / 3;
        painter.fillRect(0, 0, 128, stripe, QColor(220, 0, 0));
        painter.fillRect(0, stripe, 128, stripe, QColor(255, 220, 0));
        painter.fillRect(0, 2 * stripe, 128, 128 - 2 * stripe, QColor(0, 60, 220));
        // The painter must be finished before the image is saved, since it is still attached to
        // the image as a paint device until then.
        painter.end();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
    }();
    return url;
}

// Appends one of two sections to the caller's prompt, matching whether run() will send tool
// declarations. With tools it names the project root that relative paths resolve against; without
// them it tells the model that it has none, so that it does not claim to have used them.
QString ApiModelHost::composeSystemContent(const HostRunRequest& request, bool toolsEnabled) {
    const QString base = request.systemPrompt.value_or(QString()).trimmed();
    const QString section =
        toolsEnabled
            ? QStringLiteral("## Where your project lives\n\nThe project directory bound to you is `") + request.workdir +
                  QStringLiteral(
                      "` — an absolute path on this machine. `read_project_file` / `list_project_files` / "
                      "`grep_project` resolve relative paths against it. Tools that take a file to send "
                      "(`send_image`, `send_file`, `send_voice`) need an **absolute** path: join this root with the "
                      "project-relative path. Never guess at a root.")
            : QStringLiteral(
                  "## You have no tools this turn\n\nThe model endpoint this agent runs on does not support tool "
                  "calling, so nothing is available to you: you cannot read, list or search the project, you have no "
                  "memory files, and you cannot send an image, a file or a voice note, or ask the owner anything. "
                  "Answer from this conversation alone.\n\nNever say you did any of those things. Never describe "
                  "this as a permission problem, a temporary failure, or something that will work later — it is a "
                  "property of the endpoint this agent is configured with. If a request genuinely needs a tool, say "
                  "plainly that you cannot do it here.");
    return base.isEmpty() ? section : base + QStringLiteral("\n\n") + section;
}

// Builds the user message in one of two shapes: plain string content, or a list with one text part
// followed by image parts. Readable files that are not passed as images are named in the text with
// the reason, so the model knows they exist without inventing their contents.
Json ApiModelHost::buildUserMessage(const HostRunRequest& request, bool vision) {
    QStringList images;
    QStringList unperceivable;
    for (const QString& path : request.readablePaths) {
        if (modelIsImage(path)) {
            images.append(path);
            // Without vision an image lands in both lists, but the images list is then ignored and
            // the file is only described in words.
            if (!vision) unperceivable.append(path);
        } else {
            unperceivable.append(path);
        }
    }
    QString text = request.prompt;
    if (!unperceivable.isEmpty()) {
        text += QStringLiteral("\n\n## What you cannot perceive this turn\n\n");
        for (const QString& path : unperceivable) {
            const QString reason =
                modelIsImage(path)   ? QStringLiteral("an image, and this model has no vision — you cannot see it")
                : modelIsAudio(path) ? QStringLiteral("an audio clip, and you cannot hear it")
                                     : QStringLiteral("a file whose contents you have not read");
            text += QStringLiteral("- `") + path + QStringLiteral("` — ") + reason + QStringLiteral(".\n");
        }
        text += QStringLiteral(
            "\nSay so plainly, in one short sentence, and carry on with whatever you *can* do. Three things are "
            "forbidden here: **do not guess** what it contains (not from the filename, not from the duration, not "
            "from what the conversation is about); **do not describe a permission or system problem** — there is "
            "none, the model simply has no such input; and do not offer to try again later, because nothing will "
            "change. If it is a text file you may read it with read_project_file.");
    }
    // Content stays a plain string unless there is an image to send, so a model without vision
    // does not receive an image_url part.
    if (images.isEmpty() || !vision) return {{"role", "user"}, {"content", text.toStdString()}};
    Json parts = Json::array();
    parts.push_back({{"type", "text"}, {"text", text.toStdString()}});
    for (const QString& path : images) {
        if (const std::optional<QString> url = modelImageDataUrl(path))
            parts.push_back({{"type", "image_url"}, {"image_url", {{"url", url->toStdString()}}}});
    }
    return {{"role", "user"}, {"content", std::move(parts)}};
}

// Shortens tool results in place, oldest first, until the content fits the budget. With a total of
// 125000 and a first tool result of 10000 characters, that result shrinks to 400 plus the marker,
// the total falls below 120000 and later results stay whole. System, user and assistant messages
// are not touched, so the total can remain above the budget when they are large.
void ApiModelHost::trimForBudget(Json& messages) {
    if (!messages.is_array()) return;
    // The running total is kept instead of recounted, so a long history trims in one pass.
    qsizetype total = modelMessagesSize(messages);
    for (Json& message : messages) {
        if (total <= kModelContextBudget) return;
        if (jsonString(message, "role") != u"tool") continue;
        const QString content = modelContentText(message);
        if (content.size() <= kModelToolKeep) continue;
        // Compacting a result a second time changes nothing: its first 400 characters are kept and
        // the same marker is added again. This matters because run() calls this before each
        // request on the same array.
        const QString compacted = content.left(kModelToolKeep) +
                                  QStringLiteral("\n… [older tool output compacted to fit the context; call the tool "
                                                 "again if you need the rest]");
        const qsizetype before = modelContentLength(message);
        message["content"] = compacted.toStdString();
        total += modelContentLength(message) - before;
    }
}

// Tests an endpoint with real requests: the model listing, a short chat with a tool declaration,
// that chat again without tools if the first was refused, and optionally an image question. tools
// and vision stay unset where the exchange did not settle them, which lets probe() avoid
// overwriting stored values with guesses.
QCoro::Task<ApiVerification> ApiModelHost::verify(QString apiKey, QString baseUrl, QString model, bool probeVision) {
    HttpTransport transport(m_options.scheduler);
    ApiVerification result;
    try {
        QCoro::Task<QStringList> listing = listEndpointModels(&transport, apiKey, baseUrl);
        result.models = co_await listing;
        Json body = {{"model", model.toStdString()},
                     {"messages", Json::array({{{"role", "user"}, {"content", "Reply with: ok"}}})},
                     {"max_tokens", 8},
                     {"tools", Json::array({capabilityProbeTool()})}};
        QCoro::Task<ModelAnswer> withTools = postModelRequest(&transport, apiKey, baseUrl, body, std::nullopt);
        ModelAnswer counted = co_await withTools;
        if (!counted.failed()) {
            // A client error may be the endpoint refusing the tools field, so the request is
            // repeated without it. A 400 followed by a 200 means the endpoint works but takes no
            // tools. A 401 followed by a 401 means the key is the problem. Server errors are not
            // retried.
            result.tools = true;
        } else if (counted.status >= 400 && counted.status <= 499) {
            body.erase("tools");
            QCoro::Task<ModelAnswer> bare = postModelRequest(&transport, apiKey, baseUrl, body, std::nullopt);
            ModelAnswer second = co_await bare;
            if (!second.failed()) result.tools = false;
            // From here on the second answer is the one judged, so a reported error comes from the
            // plain request and not from the one with tools.
            counted = std::move(second);
        }
        if (counted.failed()) {
            result.ok = false;
            result.error = counted.error;
            // Separates a rejected key from other failures; probe() turns it into needsLogin
            // instead of failed.
            result.authFailed = counted.status == 401 || counted.status == 403;
            co_return result;
        }
        if (probeVision) {
            Json parts = Json::array();
            parts.push_back({{"type", "text"},
                             {"text", "Name the three horizontal stripe colors in this image, from top to bottom. "
                                      "Answer with exactly three words."}});
            Json image = Json::object();
            image["url"] = probeImageDataUrl().toStdString();
            parts.push_back({{"type", "image_url"}, {"image_url", image}});
            Json question = Json::object();
            question["role"] = "user";
            question["content"] = std::move(parts);
            Json visionBody = Json::object();
            visionBody["model"] = model.toStdString();
            visionBody["messages"] = Json::array();
            visionBody["messages"].push_back(std::move(question));
            visionBody["max_tokens"] = 300;
            // The vision question has its own handler because the endpoint has already proved
            // usable. A timeout or a refusal here means no vision, and the verification still
            // succeeds.
            try {
                QCoro::Task<ModelAnswer> seeing = postModelRequest(&transport, apiKey, baseUrl, visionBody, std::nullopt);
                const ModelAnswer answer = co_await seeing;
                const Json* message = answer.message();
                result.vision = !answer.failed() && message && sawProbeImage(jsonString(*message, "content"));
            } catch (...) {
                result.vision = false;
            }
        }
        result.ok = true;
        result.authFailed = false;
    } catch (...) {
        // A fresh object is returned so that findings gathered before the exception, such as the
        // model list, are not reported as a partial result.
        ApiVerification failed;
        failed.error = describeModelFailure(std::current_exception());
        co_return failed;
    }
    co_return result;
}

// Checks the stored service and saves what the check learned about it. An absent or incomplete
// record needs login without a request being sent. On success the default model is reported in the
// version field.
QCoro::Task<HostProbe> ApiModelHost::probe() {
    const QString id = m_identity.id;
    std::shared_ptr<ApiServiceStore> services = m_options.services;
    QCoro::Task<std::optional<ApiServiceConfig>> reading = services->read(id);
    const std::optional<ApiServiceConfig> record = co_await reading;
    if (!record || !record->isConfigured()) co_return HostProbe{.state = HostProbeState::needsLogin};
    // The image question is asked only if the default model has no stored answer yet. A stored
    // false counts as an answer too; choosing another default model without an entry makes the
    // next probe ask again.
    bool hasVisionEntry = false;
    for (const auto& [model, _] : record->visionByModel) hasVisionEntry = hasVisionEntry || model == record->defaultModel;
    QCoro::Task<ApiVerification> verifying =
        verify(record->apiKey, record->baseUrl, record->defaultModel, !hasVisionEntry);
    const ApiVerification verified = co_await verifying;
    if (!verified.ok) {
        if (verified.authFailed) co_return HostProbe{.state = HostProbeState::needsLogin, .detail = verified.error};
        co_return HostProbe{.state = HostProbeState::failed,
                            .detail = verified.error.value_or(QStringLiteral("unknown error"))};
    }
    if (!verified.models.isEmpty() || verified.vision || verified.tools) {
        ApiServiceConfig::Changes changes;
        // An empty listing is not stored, so the model list saved earlier survives when the
        // endpoint does not provide one.
        if (!verified.models.isEmpty()) changes.knownModels = verified.models;
        if (verified.tools) changes.supportsTools = *verified.tools;
        if (verified.vision) {
            // The list is changed as a copy and holds one entry per model: an existing pair is
            // updated in place, and a new one is appended if none matched. Entries of other models
            // are carried over.
            QList<std::pair<QString, bool>> vision = record->visionByModel;
            bool replaced = false;
            for (auto& entry : vision) {
                if (entry.first != record->defaultModel) continue;
                entry.second = *verified.vision;
                replaced = true;
            }
            if (!replaced) vision.append({record->defaultModel, *verified.vision});
            changes.visionByModel = vision;
        }
        QCoro::Task<void> writing = services->write(id, record->copyWith(changes));
        co_await writing;
    }
    co_return HostProbe{.state = HostProbeState::ready, .version = record->defaultModel};
}

/// One turn's state, shared with the stop handle.
struct ApiModelHost::Turn {
    CancelToken cancel;
    // Set by the stop handle alone. A timeout also cancels the token, so this flag, not the token,
    // tells an owner's stop from a timeout.
    bool stopped = false;
    // The sum over the requests of this turn, recorded once at the end.
    qint64 tokens = 0;
};

// Carries out one turn and returns its text or a failure. Problems inside the request loop are
// converted to a HostTurn, so they do not escape as exceptions; reads of the store before the loop
// are not covered by that handler.
QCoro::Task<HostTurn> ApiModelHost::run(HostRunRequest request) {
    // What the turn needs from the host is taken into locals before the first suspension, and
    // members are not read after that.
    const QString id = m_identity.id;
    std::shared_ptr<ApiServiceStore> services = m_options.services;
    std::shared_ptr<Scheduler> scheduler = m_options.scheduler;
    const std::shared_ptr<QString> recordName = m_recordName;

    QCoro::Task<std::optional<ApiServiceConfig>> reading = services->read(id);
    const std::optional<ApiServiceConfig> record = co_await reading;
    if (!record || !record->isConfigured())
        co_return HostTurn{.failure = HostTurnFailure::other, .detail = QStringLiteral("service not configured")};
    // What the chat says of this turn (a refused key, say) names the service as its owner does now.
    if (recordName && !record->displayName.trimmed().isEmpty()) *recordName = record->displayName.trimmed();
    QCoro::Task<ApiUsageDay> usageReading = services->usage(id);
    const ApiUsageDay today = co_await usageReading;
    // The cap is tested before the turn and not during it. With a cap of 500, a day at 500 is
    // refused with the detail "500/500", while a day at 499 may start a turn that runs past the
    // cap.
    if (today.tokens >= record->dailyTokenCap)
        co_return HostTurn{.failure = HostTurnFailure::quotaExhausted,
                           .detail = QStringLiteral("%1/%2").arg(today.tokens).arg(record->dailyTokenCap)};

    // A model named in the request applies to this turn alone. Vision is then looked up for the
    // model in use, which may differ from the default.
    const QString requestedModel = request.model.value_or(QString()).trimmed();
    const QString model = requestedModel.isEmpty() ? record->defaultModel : requestedModel;
    const bool vision = record->visionFor(model);

    // The inbox is the directory of the first readable file: "/a/inbox/x.png" gives "/a/inbox". A
    // bare file name, or a file directly under the root, gives no inbox because slash must be
    // above 0.
    std::optional<QString> inbox;
    if (!request.readablePaths.isEmpty()) {
        const QString first = request.readablePaths.first();
        const qsizetype slash = first.lastIndexOf(u'/');
        if (slash > 0) inbox = first.left(slash);
    }
    ApiAgentToolset toolset(request.workdir, inbox);

    auto turn = std::make_shared<Turn>();
    const bool toolsEnabled = record->supportsTools;
    const std::optional<HostToolSurface> grant = request.toolSurface;
    QList<McpToolSpec> channelTools;
    // The tool server is not contacted when the endpoint takes no tools, as the list could not be
    // passed on.
    if (toolsEnabled && grant) {
        QCoro::Task<QList<McpToolSpec>> fetching = fetchGrantTools(scheduler, *grant, turn->cancel);
        channelTools = co_await fetching;
    }
    Json tools = Json::array();
    // Kept beside the declarations so that a reply can be searched for calls to these names
    // written as plain text.
    QStringList offeredNames;
    if (toolsEnabled) {
        QList<McpToolSpec> offered = ApiAgentToolset::toolDescriptions();
        offered.append(channelTools);
        for (const McpToolSpec& tool : offered) {
            tools.push_back({{"type", "function"},
                             {"function",
                              {{"name", tool.name.toStdString()},
                               {"description", tool.description.toStdString()},
                               {"parameters", tool.inputSchema}}}});
            offeredNames.append(tool.name);
        }
    }

    Json messages = Json::array();
    messages.push_back({{"role", "system"}, {"content", composeSystemContent(request, toolsEnabled).toStdString()}});
    messages.push_back(buildUserMessage(request, vision));

    if (request.onCancelable) {
        // The handle holds the turn weakly, so keeping it after the turn is over does not keep the
        // state alive, and using it then does nothing.
        std::weak_ptr<Turn> weakTurn = turn;
        request.onCancelable([weakTurn]() -> QCoro::Task<void> {
            if (auto stopping = weakTurn.lock()) {
                if (!stopping->stopped) {
                    // The flag is set before the token is cancelled. Code woken by the
                    // cancellation then already finds stopped set and reports a stop instead of an
                    // error.
                    stopping->stopped = true;
                    stopping->cancel.cancel();
                }
            }
            co_return;
        });
    }

    // Left unset for other presets, in which case the field is omitted and the endpoint applies
    // its own default.
    std::optional<double> temperature;
    const QString preset = request.character.value_or(QString());
    if (preset == u"precise") temperature = 0.2;
    if (preset == u"lively") temperature = 1.0;

    HttpTransport transport(scheduler);
    // At most one correction is sent per turn, so a model that repeats the same mistake cannot use
    // up the remaining requests.
    bool nudged = false;
    QSet<QString> called;
    std::optional<HostTurn> outcome;
    bool cancelled = false;
    try {
        for (int iteration = 0; iteration < kMaxRequests && !outcome; ++iteration) {
            // Catches a stop that came while tools were running, before another request is paid
            // for.
            if (turn->stopped) {
                cancelled = true;
                break;
            }
            trimForBudget(messages);
            Json body = Json::object();
            body["model"] = model.toStdString();
            body["messages"] = messages;
            if (!tools.empty()) body["tools"] = tools;
            if (temperature) body["temperature"] = *temperature;
            QCoro::Task<ModelAnswer> posting =
                postModelRequest(&transport, record->apiKey, record->baseUrl, std::move(body), turn->cancel);
            ModelAnswer answer;
            // The time limit applies to each model request, not to the whole turn, and tool calls
            // run outside it. Zero or a negative value means no limit beyond the transport's own
            // timeouts.
            if (request.timeout > std::chrono::milliseconds::zero()) {
                QCoro::Task<ModelAnswer> bounded = withTimeout(std::move(posting), *scheduler, request.timeout);
                answer = co_await bounded;
            } else {
                answer = co_await posting;
            }
            // Counted before the stop check, so that tokens of an answer about to be thrown away
            // still reach the usage record.
            turn->tokens += modelUsageTokens(answer);
            if (turn->stopped) {
                cancelled = true;
                break;
            }
            if (answer.failed()) {
                const bool auth = answer.status == 401 || answer.status == 403;
                outcome = HostTurn{.failure = auth ? HostTurnFailure::notLoggedIn : HostTurnFailure::other,
                                   .detail = answer.error};
                break;
            }
            const Json* message = answer.message();
            Json calls = Json::array();
            if (message) {
                if (const Json* listed = jsonArray(*message, "tool_calls"))
                    for (const Json& call : *listed)
                        if (call.is_object()) calls.push_back(call);
            }
            // Kept as the raw JSON value, null if absent, so the assistant message can be put back
            // into the history just as the endpoint sent it.
            const Json content = message && message->contains("content") ? (*message)["content"] : Json();
            if (calls.empty()) {
                const QString text = content.is_string() ? QString::fromStdString(content.get<std::string>()).trimmed()
                                                         : QString();
                std::optional<QString> nudge;
                // A correction needs one more request to be answered, so none is made on the last
                // one.
                if (!nudged && iteration < kMaxRequests - 1) {
                    const bool wrote = called.contains(QStringLiteral("memory_write")) ||
                                       called.contains(QStringLiteral("memory_edit")) ||
                                       called.contains(QStringLiteral("save_attachment"));
                    // Applies when the reply claims something was saved, does not deny it, and no
                    // writing tool was called this turn. The text is then held back and the model
                    // is told to write or to correct itself.
                    if (!wrote && !text.isEmpty() && !deniedWritePattern().match(text).hasMatch() &&
                        claimedWritePattern().match(text).hasMatch()) {
                        nudge = QStringLiteral(
                            "You said that was recorded, but you did not call a tool that writes anything, so nothing "
                            "was saved. Either call the write tool now — reading the existing file first so you keep "
                            "what is already in it — or tell the person plainly that it was not saved. Do not imply it "
                            "is done.");
                    } else if (looksLikeLeakedToolCall(offeredNames, text)) {
                        nudge = QStringLiteral(
                            "That tool call was sent as message text, so it never ran — the person saw the raw call. "
                            "Do not write calls in your reply. Use the tool-calling interface, with the exact "
                            "parameter names from the schema you were given.");
                    }
                }
                if (nudge) {
                    // The faulty reply goes into the history ahead of the correction, so the model
                    // can see what "you said" refers to.
                    messages.push_back({{"role", "assistant"}, {"content", content}});
                    messages.push_back({{"role", "user"}, {"content", nudge->toStdString()}});
                    nudged = true;
                    continue;
                }
                // Reached with a reply that passed the checks above, or one that came after the
                // single correction was spent. Non-string content ends the turn with empty text.
                outcome = HostTurn{.text = text};
                break;
            }
            // The protocol expects tool results to follow the assistant message that holds their
            // calls, so this is pushed before the tools run.
            messages.push_back({{"role", "assistant"}, {"content", content}, {"tool_calls", calls}});
            // The last request's calls are never run: the notice before it asked for an answer.
            if (iteration == kMaxRequests - 1) break;
            // Calls run one after another in the order given, so a later call sees the effects of
            // an earlier one.
            for (const Json& call : calls) {
                const QString name = modelCallName(call);
                called.insert(name);
                const QString callId = jsonString(call, "id");
                QCoro::Task<QString> running = runModelTool(request.onActivity, request.workdir, toolset, grant, name,
                                                            modelArgumentsText(call), callId, scheduler, turn->cancel);
                const QString result = co_await running;
                // The id is echoed in its original JSON form, since the endpoint uses it to pair
                // this result with its call. Each call gets a result, failed ones included,
                // because runModelTool returns failures as text.
                messages.push_back({{"role", "tool"}, {"tool_call_id", call.contains("id") ? call["id"] : Json("")},
                                    {"content", result.toStdString()}});
            }
            if (iteration == kMaxRequests - 2)
                messages.push_back({{"role", "user"}, {"content", kToolLimitNotice.toStdString()}});
        }
        // Happens when the last permitted request still answered with tool calls despite the
        // notice.
        if (!outcome && !cancelled)
            outcome = HostTurn{.failure = HostTurnFailure::other, .detail = QStringLiteral("tool loop did not converge")};
    } catch (const TimeoutException&) {
        // The request may still be in flight when the time limit fires, so it is cancelled here.
        // stopped stays untouched by this, which keeps the next check meaningful.
        turn->cancel.cancel();
        if (turn->stopped) cancelled = true;
        else outcome = kHostTurnTimedOut;
    } catch (...) {
        // A stop can surface as an exception from the interrupted request. The owner should then
        // read that the turn was cancelled, not a network error.
        if (turn->stopped) cancelled = true;
        else outcome = HostTurn{.failure = HostTurnFailure::other, .detail = describeModelFailure(std::current_exception())};
    }
    if (cancelled)
        outcome = HostTurn{.failure = HostTurnFailure::other, .detail = QStringLiteral("cancelled by owner")};
    try {
        // Runs for stopped, timed-out and failed turns too, so tokens already counted weigh on the
        // daily cap checked at the next start.
        QCoro::Task<void> recording = services->recordUsage(id, turn->tokens);
        co_await recording;
    } catch (...) {
        // A usage file that cannot be written must not cost the owner the reply already given.
    }
    // Always set at this point: the loop, its follow-up check and both handlers either assign
    // outcome or set cancelled, and cancelled assigns it above. A new exit path has to keep this
    // true.
    co_return *outcome;
}

}  // namespace ostrel
