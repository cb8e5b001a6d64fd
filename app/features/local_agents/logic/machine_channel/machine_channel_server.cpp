/*
 * Answers POST requests on a loopback port and turns each into a call on the handlers or hooks
 * given to the constructor. start() installs a head check for host, origin and bearer token; what
 * passes goes to mcsHandle, which resolves the path to a verb, parses the body and runs
 * mcsRegisterSession or mcsRunVerb. Parsers throw McsBadRequest, and mcsHandle turns an exception
 * into a 400 reply. Requests hold the Shared block and an alive token instead of the server,
 * because a handler may still be waiting when the server is destroyed. writeDiscovery needs a
 * successful start() first, since it publishes the bound port with the token.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_server.h"

#include "app/core/services/local_agent/process_liveness.h"
#include "app/core/utils/secure_random.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_name.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_wake.h"
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/features/local_agents/logic/machine_channel/send_checks.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/http/loopback_http_server.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/json/json.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cmath>
#include <openssl/crypto.h>

namespace ostrel {

// Held by shared_ptr so that a coroutine waiting on a handler keeps the verbs and hooks it runs
// in. The inbox and presence are plain references that this block does not keep alive, so code
// that resumes after a wait must test its alive token before using them.
struct MachineChannelServer::Shared {
    MachineChannelVerbs verbs;
    MachineInbox& inbox;
    SessionPresence& presence;
    MachineSessionHooks hooks;
};

namespace {

const QByteArray kMcsJsonType = QByteArrayLiteral("application/json; charset=utf-8");

/// A request the server refuses with 400 and the text.
class McsBadRequest : public AppException {
public:
    using AppException::AppException;
};

void mcsReply(LoopbackResponder& responder, int status, const Json& body) {
    responder.send(status, kMcsJsonType, dumpJson(body));
}

// Returns serialized bytes because the head check's refusals and the 404 carry their body without
// going through mcsReply.
QByteArray mcsErrorBody(const QString& text) { return dumpJson(Json::object({{"error", text}})); }

/// The request's path segments, empty ones dropped.
QList<QByteArray> mcsSegments(const QByteArray& path) {
    QList<QByteArray> segments;
    // Dropping empty parts makes extra slashes irrelevant: "/v1//ask/" yields "v1" and "ask".
    for (const QByteArray& part : path.split('/'))
        if (!part.isEmpty()) segments.push_back(part);
    return segments;
}

/// The verb a route names; empty when there is none.
QByteArray mcsVerbOf(const QByteArray& method, const QByteArray& path) {
    // One-segment verbs; "prompts/submit" is matched separately below. A name added here also
    // needs a term in mcsRunVerb's `handled` test, otherwise it is answered with 400.
    static const QList<QByteArray> verbs = {"session", "ask",   "notify",     "send",   "fetch",
                                            "token",   "away", "transcript", "prompts"};
    // A wrong method and an unknown path both give an empty verb, so both end as the same 404.
    if (method != "POST") return {};
    const QList<QByteArray> segments = mcsSegments(path);
    if (segments.isEmpty() || segments.first() != "v1") return {};
    if (segments.size() == 2 && verbs.contains(segments[1])) return segments[1];
    if (segments.size() == 3 && segments[1] == "prompts" && segments[2] == "submit") return "prompts/submit";
    return {};
}

/// "127.0.0.1" or "localhost" with exactly this port: a page that resolves its own name to the
/// loopback address still sends its own name here.
bool mcsIsOwnHost(const QByteArray& host, quint16 port) {
    const qsizetype colon = host.lastIndexOf(':');
    if (colon < 0 || host.mid(colon + 1) != QByteArray::number(port)) return false;
    const QByteArray name = host.first(colon);
    return name == "127.0.0.1" || name.compare("localhost", Qt::CaseInsensitive) == 0;
}

// Gives an object in every case that does not throw. A blank body, or valid JSON of another kind
// such as [1, 2], becomes an empty object, so callers look up keys without testing the type and
// the verb itself reports the field it misses.
Json mcsReadBody(const QByteArray& body) {
    // Stateless decoding treats a sequence cut off at the end of the body as an error instead of
    // keeping it for a next call. The decoded text serves only this check and the blank test; the
    // parser gets the raw bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(body);
    if (decoder.hasError()) throw McsBadRequest(QStringLiteral("request body is not valid UTF-8"));
    if (decoded.trimmed().isEmpty()) return Json::object();
    QString error;
    std::optional<Json> parsed = parseJson(body, &error);
    if (!parsed) throw McsBadRequest(error.isEmpty() ? QStringLiteral("request body is not JSON") : error);
    return parsed->is_object() ? std::move(*parsed) : Json::object();
}

// A lookup without a value becomes an empty string, so callers cover absent and blank text with
// one isEmpty() test.
QString mcsString(const Json& body, const char* key) { return jsonOptString(body, key).value_or(QString()); }

/// A number clamped into [low, high] and rounded half away from zero; `fallback` when absent.
int mcsClampedNumber(const Json& body, const char* key, double fallback, double low, double high) {
    const auto it = body.find(key);
    // A value of another type counts as absent: for patience_minutes the text "30" gives the
    // fallback 120, while the number 1000 is clamped to 720 and 2.5 rounds to 3.
    const double value = it != body.end() && it->is_number() ? it->get<double>() : fallback;
    // NaN is replaced before the clamp, which would let it through because every comparison with
    // it is false. Clamping before the cast keeps the result within the range of int.
    return int(std::round(std::clamp(std::isnan(value) ? fallback : value, low, high)));
}

/// Width in button units: wide East Asian and emoji code points count two.
int mcsOptionWidth(const QString& text) {
    static const std::pair<char32_t, char32_t> wide[] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
        {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
        {0x1F000, 0x1FAFF}, {0x20000, 0x3FFFD}};
    int width = 0;
    // Walks whole code points, because the two halves of a surrogate pair would fall into none of
    // the ranges. An emoji built from several code points counts each of them.
    for (const char32_t codePoint : text.toUcs4()) {
        bool isWide = false;
        for (const auto& [low, high] : wide) isWide = isWide || (codePoint >= low && codePoint <= high);
        width += isWide ? 2 : 1;
    }
    return width;
}

// Line breaks and tabs inside the text become single spaces too, so a button label stays on one
// line.
QString mcsCollapseWhiteSpace(const QString& text) { return text.simplified(); }

// Accepts the forms of both path styles whatever system this runs on: "/work", "C:\work" and
// "C:/work" pass, while "C:work" and "~/work" do not.
bool mcsIsAbsolutePath(const QString& path) {
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    return path.startsWith(QLatin1Char('/')) || drive.match(path).hasMatch();
}

// Fills in what the body says and throws McsBadRequest on the first rule broken. The source,
// session and agent label are left for mcsRunVerb to set, as they depend on the session lookup.
MachineAsk mcsParseAsk(const Json& body) {
    MachineAsk ask;
    ask.question = mcsString(body, "question").trimmed();
    if (ask.question.isEmpty()) throw McsBadRequest(QStringLiteral("question is required"));
    if (const Json* options = jsonArray(body, "options")) {
        for (const Json& entry : *options) {
            if (!entry.is_string()) continue;
            const QString option = mcsCollapseWhiteSpace(entry.get<QString>());
            if (!option.isEmpty()) ask.options.push_back(option);
        }
    }
    // Counted after blank and non-text entries are dropped, so ["Yes", " ", 3] is left with one
    // option and is refused. Zero options is valid and means a free-form question.
    if (ask.options.size() == 1 || ask.options.size() > 4)
        throw McsBadRequest(QStringLiteral("options must be 2-4 entries, or absent for a free-form question"));
    for (const QString& option : ask.options) {
        // Twelve units hold six wide characters, twelve narrow ones or a mix such as four wide and
        // four narrow.
        if (mcsOptionWidth(option) > 12)
            throw McsBadRequest(QStringLiteral("option \"") + option +
                                QStringLiteral("\" is too long for a button — keep each one within about six CJK "
                                               "characters or twelve Latin characters"));
    }
    if (const Json* danger = jsonArray(body, "danger_options")) {
        for (const Json& entry : *danger) {
            if (!entry.is_number()) continue;
            const double n = entry.get<double>();
            // Positions are one-based in the request and zero-based in dangerIndices. With three
            // options, [1, 3, 3, 4, 1.5] yields 0 and 2: the repeat, the 4 and the fraction are
            // ignored without an error. The range is tested on the double, so a huge number never
            // reaches the cast.
            if (n != std::floor(n) || n < 1 || n > double(ask.options.size())) continue;
            if (!ask.dangerIndices.contains(int(n) - 1)) ask.dangerIndices.push_back(int(n) - 1);
        }
    }
    // Two hours when absent, otherwise held between one minute and twelve hours.
    ask.patience = std::chrono::minutes(mcsClampedNumber(body, "patience_minutes", 120, 1, 720));
    return ask;
}

// Leaves sessionId and label for mcsRunVerb to set. The recipient is only trimmed, so an empty
// `to` passes on to the send handler.
MachineSend mcsParseSend(const Json& body) {
    MachineSend send;
    send.to = mcsString(body, "to").trimmed();
    send.text = mcsString(body, "text").trimmed();
    if (const Json* files = jsonArray(body, "files")) {
        for (const Json& entry : *files) {
            // Entries that are not text become an empty path and are dropped like blank ones,
            // before the limits below are applied.
            const QString path = entry.is_string() ? entry.get<QString>().trimmed() : QString();
            if (!path.isEmpty()) send.files.push_back(path);
        }
    }
    const auto mentionsIt = body.find("mentions");
    // A null pointer stands for an absent key, whereas a JSON null in the body arrives as a
    // pointer to that value.
    auto [mentions, mentionError] = parseSendMentions(mentionsIt == body.end() ? nullptr : &*mentionsIt);
    if (mentionError) throw McsBadRequest(*mentionError);
    for (Json& mention : mentions) send.mentions.push_back(JsonValue(std::move(mention)));
    // Runs after blank parts are gone, so a text of " " with files [""] counts as nothing to send.
    if (send.text.isEmpty() && send.files.isEmpty() && send.mentions.isEmpty())
        throw McsBadRequest(QStringLiteral("give text, files, mentions, or any mix"));
    if (send.files.size() > 9) throw McsBadRequest(QStringLiteral("at most 9 files per send — split into several calls instead"));
    // One relative path refuses the whole send, so a caller never has to work out which files went
    // through.
    for (const QString& path : send.files) {
        if (!mcsIsAbsolutePath(path))
            throw McsBadRequest(QStringLiteral("file paths must be absolute (got \"") + path +
                                QStringLiteral("\") — the app and your session have different working directories"));
    }
    return send;
}

/// The session verb's reply.
Json mcsRegisterSession(MachineChannelServer::Shared& shared, const Json& body) {
    const auto pid = body.find("pid");
    const QString cwd = mcsString(body, "cwd");
    // The only explicit 400 here. Once the session is registered, trouble with `serve` goes into
    // serve_error of a normal reply, because the caller still needs the session id.
    if (pid == body.end() || !pid->is_number_integer() || cwd.isEmpty())
        throw McsBadRequest(QStringLiteral("pid (int) and cwd (string) are required"));
    // An agent name that is not a valid label does not fail the request; it falls back to the
    // empty default label.
    const QString label = MachineChannelServer::labelFrom(mcsString(body, "agent"));
    // Absent and blank values both become nullopt, so the registry is not handed an empty string
    // as if it were a value.
    const auto present = [&](const char* key) -> std::optional<QString> {
        const QString value = mcsString(body, key).trimmed();
        return value.isEmpty() ? std::nullopt : std::optional(value);
    };
    std::optional<QString> hostSessionId = present("host_session_id");
    // It becomes an argument of the program and a file name: anything outside the program's own
    // id form is dropped, so "--help" can never reach a command line.
    if (hostSessionId && !MachineChannelWake::isResumableSessionId(*hostSessionId)) hostSessionId.reset();
    // Must precede the hooks, since onSession passes on the id returned here.
    const QString sessionId =
        shared.presence.registerSession(cwd, present("host"), hostSessionId, pid->get<qint64>(), label);
    if (const auto name = sanitizeMachineChannelName(mcsString(body, "name")); name && shared.hooks.onName)
        shared.hooks.onName(label, *name);
    if (shared.hooks.onProject) shared.hooks.onProject(cwd, label);
    if (shared.hooks.onSession) shared.hooks.onSession(sessionId, cwd, label);
    const QString serve = mcsString(body, "serve").trimmed();
    const auto skill = body.find("skill");
    // Only a JSON true counts. The type test comes before get<bool>(), which throws for other
    // types, so 1 or "true" is ignored and does not fail the registration.
    if (skill != body.end() && skill->is_boolean() && skill->get<bool>() && shared.hooks.onSkill)
        shared.hooks.onSkill(label);

    Json reply = Json::object({{"session_id", sessionId}});
    // Without `serve`, the fields run, models, efforts and native are not read at all.
    if (serve.isEmpty()) return reply;
    // Answered before onDeclare, so a relative path declares nothing while the session stays
    // registered.
    if (!mcsIsAbsolutePath(serve)) {
        reply["serve_error"] = QString(QStringLiteral("serve must be an absolute path, got \"") + serve + QLatin1Char('"'));
        return reply;
    }
    if (shared.hooks.onDeclare) {
        DeclaredServiceSpec declared;
        declared.workdir = serve;
        declared.runCommand = mcsString(body, "run").trimmed();
        const auto models = body.find("models");
        declared.models = DeclaredServiceSpec::sanitizeVocabulary(models == body.end() ? Json() : *models);
        const auto efforts = body.find("efforts");
        declared.efforts = DeclaredServiceSpec::sanitizeVocabulary(efforts == body.end() ? Json() : *efforts);
        declared.nativeId = mcsString(body, "native").trimmed().left(64);
        shared.hooks.onDeclare(label, declared);
    }
    // Asked after onDeclare, so the answer can take the new declaration into account. That hook is
    // not awaited, so these two report only what is known the moment it returns. The reply may
    // carry either key, both or neither.
    if (const auto error = shared.hooks.serveErrorOf ? shared.hooks.serveErrorOf(label) : std::nullopt)
        reply["serve_error"] = *error;
    if (const auto ok = shared.hooks.serveOkOf ? shared.hooks.serveOkOf(label) : std::nullopt) reply["serve_ok"] = *ok;
    return reply;
}

/// Runs one verb other than session; the reply's status and body.
QCoro::Task<std::pair<int, Json>> mcsRunVerb(std::shared_ptr<MachineChannelServer::Shared> shared, QByteArray verb,
                                             Json body, AliveToken alive) {
    const QString rawSession = mcsString(body, "session_id");
    // An unknown id is not an error: the verb runs with an empty session id and the reply carries
    // session_unknown, which tells the client that its id is not registered here.
    const bool sessionKnown = !rawSession.isEmpty() && shared->presence.touch(rawSession);
    const QString sessionId = sessionKnown ? rawSession : QString();
    const std::optional<QString> knownScope = sessionKnown ? shared->presence.scopeOf(sessionId) : std::nullopt;
    // For a known session the registry's scope wins over the body's "agent", which counts only
    // when the registry gives none.
    const QString label = knownScope ? *knownScope : MachineChannelServer::labelFrom(mcsString(body, "agent"));
    const QString source = mcsString(body, "source").trimmed();
    // Points into the block that `shared` keeps alive in this coroutine's frame, so it stays valid
    // across the waits below.
    const MachineChannelVerbs& verbs = shared->verbs;

    // Calling an empty std::function would throw a std::bad_function_call with no useful text for
    // the client. Testing here names the verb instead, before any of its fields are checked.
    const bool handled = (verb == "ask" && verbs.ask) || (verb == "notify" && verbs.notify) ||
                         (verb == "send" && verbs.send) || (verb == "fetch" && verbs.fetch) ||
                         (verb == "token" && verbs.token) || (verb == "away" && verbs.away) ||
                         (verb == "transcript" && verbs.transcript) || (verb == "prompts" && verbs.prompts) ||
                         (verb == "prompts/submit" && verbs.promptsSubmit);
    if (!handled) throw McsBadRequest(QStringLiteral("this Ostrel build does not offer ") + QString::fromLatin1(verb));

    MachineVerbOutcome outcome;
    if (verb == "ask" || verb == "notify") {
        std::optional<QString> blocked;
        if (verb == "ask") {
            MachineAsk ask = mcsParseAsk(body);
            ask.sourceLabel = source;
            ask.sessionId = sessionId;
            ask.agentLabel = label;
            auto asking = verbs.ask(std::move(ask));
            blocked = co_await std::move(asking);
        } else {
            const QString text = mcsString(body, "text").trimmed();
            if (text.isEmpty()) throw McsBadRequest(QStringLiteral("text is required"));
            auto notifying = verbs.notify(text, source, label, sessionId);
            blocked = co_await std::move(notifying);
        }
        // These two handlers return only a refusal text. Put in `blocked`, it makes a 200 with
        // "ok" false, not a 400.
        outcome.blocked = blocked;
    } else if (verb == "send") {
        MachineSend send = mcsParseSend(body);
        send.sessionId = sessionId;
        send.label = label;
        auto sending = verbs.send(std::move(send));
        outcome = co_await std::move(sending);
    } else if (verb == "fetch") {
        const QString conversation = mcsString(body, "conversation").trimmed();
        if (conversation.isEmpty()) throw McsBadRequest(QStringLiteral("conversation (a cnv_… id) is required"));
        auto fetching = verbs.fetch(conversation, mcsClampedNumber(body, "limit", 20, 1, 50), label);
        outcome = co_await std::move(fetching);
    } else if (verb == "token") {
        auto issuing = verbs.token(label);
        outcome = co_await std::move(issuing);
    } else if (verb == "away") {
        const auto away = body.find("away");
        // There is no default: an absent value, 0 or "true" is refused, so the owner's state
        // changes only on an explicit JSON bool.
        if (away == body.end() || !away->is_boolean()) throw McsBadRequest(QStringLiteral("away (bool) is required"));
        const bool value = away->get<bool>();
        auto switching = verbs.away(value, sessionId);
        const int told = co_await std::move(switching);
        outcome.payload = JsonValue(Json::object({{"away", value}, {"sessions_told", told}}));
    } else if (verb == "transcript") {
        const QString conversation = mcsString(body, "conversation").trimmed();
        // More than four characters means that something follows the prefix, so "cnv_" alone is
        // refused. The fetch verb above tests only that the id is not empty.
        if (!conversation.startsWith(QStringLiteral("cnv_")) || conversation.size() <= 4)
            throw McsBadRequest(QStringLiteral("conversation must be a cnv_… id — list them via the token tool and GET "
                                               "/v1/conversations; titles are not addresses"));
        auto requesting =
            verbs.transcript(conversation, mcsClampedNumber(body, "days", 7, 1, 90), label, sessionId, source);
        outcome = co_await std::move(requesting);
    } else if (verb == "prompts") {
        auto requesting = verbs.prompts(label, sessionId, source);
        outcome = co_await std::move(requesting);
    } else {
        auto requesting = verbs.promptsSubmit(label, sessionId, source);
        outcome = co_await std::move(requesting);
    }
    // The server may have been destroyed during the wait, and the inbox reference with it, so this
    // test has to come before takeFor below. Status 0 is no HTTP status; it tells mcsHandle to
    // send nothing.
    if (!alive) co_return std::pair(0, Json());
    // Returns before the inbox is read, so a failed call leaves the session's items there for a
    // later one.
    if (outcome.error) co_return std::pair(400, Json::object({{"error", *outcome.error}}));

    Json reply = Json::object({{"ok", !outcome.blocked.has_value()}});
    if (outcome.blocked) reply["blocked"] = *outcome.blocked;
    // Copied after "ok" and "blocked", so a payload key with one of those names replaces it. The
    // keys session_unknown and inbox are set later and win over the payload.
    if (outcome.payload.isObject())
        for (const auto& [key, value] : outcome.payload->items()) reply[key] = value;
    if (!rawSession.isEmpty() && !sessionKnown) reply["session_unknown"] = true;
    if (sessionKnown) {
        // Read after the handler has finished, so items that came in while an ask was waiting
        // travel with its reply. A blocked call collects them as well.
        const QList<MachineInboxItem> items = shared->inbox.takeFor(sessionId);
        if (!items.isEmpty()) reply["inbox"] = renderInboxBlock(items);
    }
    co_return std::pair(200, std::move(reply));
}

// Takes its arguments by value because a coroutine outlives the call that starts it; references to
// the caller's request would dangle after the first wait. It sends one reply, or none when
// mcsRunVerb reports status 0.
QCoro::Task<void> mcsHandle(std::shared_ptr<MachineChannelServer::Shared> shared, LoopbackRequest request,
                            LoopbackResponder responder, AliveToken alive) {
    const QByteArray verb = mcsVerbOf(request.method, request.path);
    if (verb.isEmpty()) {
        responder.send(404, kMcsJsonType, mcsErrorBody(QStringLiteral("no such route")));
        co_return;
    }
    int status = 400;
    Json reply;
    try {
        Json body = mcsReadBody(request.body);
        if (verb == "session") {
            // Registration runs without a wait, so the server cannot go away in between and no
            // alive test is needed.
            reply = mcsRegisterSession(*shared, body);
            status = 200;
        } else {
            auto running = mcsRunVerb(shared, verb, std::move(body), alive);
            std::tie(status, reply) = co_await std::move(running);
            if (status == 0) co_return;
        }
    } catch (...) {
        // Covers exceptions from handlers and hooks as well as McsBadRequest. The coroutine is
        // started by fireAndForget, so no caller further up could still answer the client.
        status = 400;
        reply = Json::object({{"error", describeException(std::current_exception())}});
    }
    mcsReply(responder, status, reply);
}

}  // namespace

// Opens no socket; that is left to start(). The token belongs to the object, so a stop() followed
// by start() keeps it even if the port changes.
MachineChannelServer::MachineChannelServer(MachineChannelVerbs verbs, MachineInbox& inbox, SessionPresence& presence,
                                           MachineSessionHooks hooks, std::shared_ptr<Scheduler> scheduler)
    : m_shared(std::make_shared<Shared>(Shared{std::move(verbs), inbox, presence, std::move(hooks)})),
      m_token(mintToken()),
      m_scheduler(std::move(scheduler)) {}

MachineChannelServer::~MachineChannelServer() { stop(); }

// Calling it while already listening returns the current port. m_http is set only after listen()
// has succeeded, so a throw leaves the server stopped and start() can be tried again.
quint16 MachineChannelServer::start() {
    if (m_http) return m_http->port();
    LoopbackHttpServer::Options options;
    options.port = 0;
    options.maxBodyBytes = maxBodyBytes;
    options.acceptChunked = true;
    // The built-in bearer check stays off because headCheck compares the token itself, after host
    // and origin.
    options.requireBearer = false;
    // The port is known only once bound; no request can arrive before that.
    auto boundPort = std::make_shared<quint16>(0);
    const QByteArray expected = QByteArrayLiteral("Bearer ") + m_token.toLatin1();
    options.headCheck = [boundPort, expected](const LoopbackRequest& head,
                                              std::optional<qint64>) -> std::optional<LoopbackRefusal> {
        const auto refusal = [](int status, const QString& text) {
            return std::optional(LoopbackRefusal{status, mcsErrorBody(text), {}});
        };
        // Host and origin are tested before the token, so a page from elsewhere gets 403 even with
        // the right token.
        if (!mcsIsOwnHost(head.header("host"), *boundPort)) return refusal(403, QStringLiteral("forbidden origin"));
        // Browsers add this header to POST requests while command-line clients normally do not, so
        // its absence is accepted.
        if (head.headers.contains("origin") && !LoopbackHttpServer::isLoopbackOrigin(head.header("origin")))
            return refusal(403, QStringLiteral("forbidden origin"));
        const QByteArray authorization = head.header("authorization");
        // The sizes must match first, because CRYPTO_memcmp reads the same length from both
        // buffers. Its running time does not depend on where the first difference is, so it does
        // not reveal how much of the token was right.
        if (authorization.size() != expected.size() ||
            CRYPTO_memcmp(authorization.constData(), expected.constData(), size_t(expected.size())) != 0)
            return refusal(401, QStringLiteral("bad token"));
        return std::nullopt;
    };
    auto http = std::make_unique<LoopbackHttpServer>(options, *m_scheduler);
    // Being the fallback, it receives every path, and mcsVerbOf alone decides what is a 404. It
    // captures the shared block and an alive token, not `this`, which a waiting request may
    // outlast.
    http->routeFallback([shared = m_shared, alive = m_alive.token()](const LoopbackRequest& request,
                                                                     LoopbackResponder responder) {
        fireAndForget(mcsHandle(shared, request, std::move(responder), alive), QStringLiteral("machine channel request"));
    });
    QString error;
    if (!http->listen(&error)) throw AppException(QStringLiteral("the machine channel could not listen: ") + error);
    *boundPort = http->port();
    m_http = std::move(http);
    return *boundPort;
}

std::optional<quint16> MachineChannelServer::port() const {
    return m_http ? std::optional(m_http->port()) : std::nullopt;
}

// The port can differ after each start(), so the file has to be written again then, or clients
// read a stale port.
void MachineChannelServer::writeDiscovery(const QString& file) const {
    if (!m_http) throw AppException(QStringLiteral("the machine channel is not listening"));
    const Json content = Json::object({{"version", 1}, {"port", m_http->port()}, {"token", m_token}});
    QString error;
    if (!writeFileAtomically(file, dumpJsonPretty(content), &error, 0600))
        throw AppException(QStringLiteral("could not write the discovery file: ") + error);
    restrictToOwner(file);
}

// Does nothing when not listening, so the destructor can follow an explicit stop(). The alive
// token is untouched here: a request still waiting in a handler runs on unless the server itself
// is destroyed.
void MachineChannelServer::stop() {
    if (!m_http) return;
    m_http->close();
    m_http->abortConnections();
    m_http.reset();
}

QString MachineChannelServer::mintToken() {
    // 256 bits at six bits per character take 43 characters once the padding is dropped. The
    // alphabet is plain ASCII, so toLatin1() in start() loses nothing.
    return QString::fromLatin1(
        secureRandomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Does not tell a missing file from bad JSON or a token of the wrong type. The version and port
// are not looked at, and an empty token string is returned as it is.
std::optional<QString> MachineChannelServer::readDiscoveryToken(const QString& file) {
    QFile handle(file);
    if (!handle.open(QIODevice::ReadOnly)) return std::nullopt;
    const std::optional<Json> parsed = parseJsonObject(handle.readAll());
    if (!parsed) return std::nullopt;
    const auto token = parsed->find("token");
    if (token == parsed->end() || !token->is_string()) return std::nullopt;
    return token->get<QString>();
}

QString MachineChannelServer::labelFrom(const QString& raw) {
    static const QRegularExpression labelForm(QStringLiteral("^[a-z0-9_-]{1,24}$"));
    // Trimming and lower-casing come before the match, so " Build_1 " becomes "build_1", while "my
    // agent" gives the empty default label because of its inner space. Trimming also matters for
    // the pattern's `$`, which would accept a final newline.
    const QString label = raw.trimmed().toLower();
    return labelForm.match(label).hasMatch() ? label : QString();
}

}  // namespace ostrel
