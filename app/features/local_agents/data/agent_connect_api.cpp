/*
 * Talks to the agent service over HTTP and turns its JSON envelopes into value types. The public
 * AgentConnectApi methods mostly hand their arguments to a coroutine in the anonymous namespace,
 * which builds a request, sends it through the shared Wire and lets AgentEnvelope::judge decide on
 * success by the body's "code". A refused answer becomes an AgentConnectException with the
 * service's code and data, while an accepted one has its "data" object read field by field. The
 * coroutines hold the Wire by shared_ptr, so a request in flight doesn't depend on the
 * AgentConnectApi object that began it.
 */
#include "app/features/local_agents/data/agent_connect_api.h"

#include "app/core/network/api_envelope.h"
#include "app/core/network/api_path.h"
#include "app/core/network/multipart_form.h"
#include "app/core/utils/display_name.h"
#include "app/features/local_agents/data/agent_connect_wire.h"
#include "app/features/local_agents/data/agent_social_api.h"

#include <QUrlQuery>

namespace ostrel {

namespace {

using AgentWire = AgentConnectApi::Wire;

/// How a failed envelope is described: the service's "msg" over `text`, or `text` alone.
struct AgentFailureText {
    QString text;
    // True makes the exception carry `text` even when the service sent its own message; false uses
    // `text` as the fallback for an absent or empty "msg".
    bool fixed = false;
};

// One JSON request, held by value so that the coroutine owns everything it needs after its caller
// has returned. An empty `body` sends none, and an empty `token` still yields an authorization
// header without a token in it.
struct AgentCall {
    QByteArray method;
    QString path;
    std::optional<Json> body;
    AgentConnectApi::Query query;
    QString token;
};

[[noreturn]] void throwAgentCallFailed(const AgentEnvelope& envelope, const AgentFailureText& failure) {
    // Copies the data out, because the envelope is a local of the caller and is gone once the
    // exception leaves it.
    std::optional<JsonValue> data;
    if (const Json* object = envelope.dataObject()) data = JsonValue(*object);
    throw AgentConnectException(failure.fixed ? failure.text : envelope.messageOr(failure.text), envelope.code(),
                                std::move(data));
}

/// The answer's "data" object (an empty object when it is none), after the envelope check.
QCoro::Task<Json> invokeAgentCall(std::shared_ptr<AgentWire> wire, AgentCall call, std::optional<AgentFailureText> failure) {
    // The shared path for the plain JSON calls. Refresh, activation and upload build their own
    // requests, because they need other headers or treat missing data as an error.
    HttpRequest request;
    request.method = call.method;
    request.url = wire->restUrl(call.path, call.query);
    request.headers = AgentWire::headers(call.token);
    if (call.body) request.body = dumpJson(*call.body);
    auto sending = wire->send(std::move(request));
    const HttpResponse response = co_await std::move(sending);
    // The HTTP status isn't looked at: send accepts any of them, and the envelope in the body
    // decides.
    const AgentEnvelope envelope = AgentEnvelope::judge(response.body);
    // Without a text of its own, a call is described by its method and path, for example "GET
    // /agents/42 failed". That default isn't fixed, so a message from the service replaces it.
    if (!envelope.ok)
        throwAgentCallFailed(envelope, failure.value_or(AgentFailureText{QString::fromLatin1(call.method) + u' ' + call.path +
                                                           QStringLiteral(" failed")}));
    // An accepted answer without a "data" object isn't an error here. Callers get an empty object,
    // find their key missing and return their own empty result.
    const Json* data = envelope.dataObject();
    co_return data ? *data : Json::object();
}

QCoro::Task<JsonValue> callAgentApi(std::shared_ptr<AgentWire> wire, AgentCall call) {
    auto invoking = invokeAgentCall(std::move(wire), std::move(call), std::nullopt);
    co_return JsonValue(co_await std::move(invoking));
}

// Exchanges a refresh token for a new pair. The token travels in the body and the headers are
// written out by hand, because Wire::headers would add an authorization header.
QCoro::Task<AgentTokens> refreshAgentTokens(std::shared_ptr<AgentWire> wire, QString refreshToken) {
    HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = wire->restUrl(QStringLiteral("/auth/refresh"));
    request.headers = {{"content-type", "application/json"}, {"x-device-id", AgentConnectApi::deviceIdHeaderValue}};
    request.body = dumpJson(Json{{"refresh_token", refreshToken}});
    auto sending = wire->send(std::move(request));
    const HttpResponse response = co_await std::move(sending);
    const AgentEnvelope envelope = AgentEnvelope::judge(response.body);
    if (!envelope.ok) throwAgentCallFailed(envelope, {QStringLiteral("refresh failed")});
    const Json* data = envelope.dataObject();
    // Unlike invokeAgentCall, this rejects missing data, since there would be no tokens to hand
    // back.
    if (!data) throw AgentConnectException(QStringLiteral("refresh response has no data"));
    co_return AgentTokens{jsonString(*data, "access_token"), jsonString(*data, "refresh_token")};
}

// Redeems a code for an agent's identity and tokens. The checks run from the outside in (readable
// body, accepted code, data, required fields), so the exception text tells how far the answer got.
QCoro::Task<AgentActivation> activateAgent(std::shared_ptr<AgentWire> wire, QString code, QString platform) {
    HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = wire->restUrl(QStringLiteral("/agents/connect"));
    // No access token exists before activation; the code in the body identifies the caller
    // instead.
    request.headers = AgentWire::headers(QString());
    request.body =
        dumpJson(Json{{"code", code}, {"platform", platform}, {"type", "vaskbot"}, {"plugin_version", "ostrel-app"}});
    auto sending = wire->send(std::move(request));
    const HttpResponse response = co_await std::move(sending);
    const AgentEnvelope envelope = AgentEnvelope::judge(response.body);
    // Has to come before the check of `ok`, which is false for an unreadable body too and would
    // report it as "activation failed".
    if (!envelope.body) throw AgentConnectException(QStringLiteral("malformed activation response"));
    if (!envelope.ok) throwAgentCallFailed(envelope, {QStringLiteral("activation failed")});
    const Json* data = envelope.dataObject();
    if (!data) throw AgentConnectException(QStringLiteral("activation response has no data"));
    const Json* agent = jsonObject(*data, "agent");
    const QString accessToken = jsonString(*data, "access_token");
    // The agent object and the access token are required. The conversation is optional, and its id
    // is left empty when the answer has none.
    if (!agent || accessToken.isEmpty()) throw AgentConnectException(QStringLiteral("activation response is incomplete"));
    const Json* conversation = jsonObject(*data, "conversation");
    co_return AgentActivation{jsonString(*agent, "id"),
                              jsonString(*agent, "user_id"),
                              jsonString(*agent, "owner_id"),
                              conversation ? jsonString(*conversation, "id") : QString(),
                              accessToken,
                              jsonString(*data, "refresh_token")};
}

QCoro::Task<void> setAgentNickname(std::shared_ptr<AgentWire> wire, QString token, QString nickname) {
    auto invoking = invokeAgentCall(std::move(wire),
                                    {"PATCH", QStringLiteral("/users/me"), Json{{"nickname", nickname}}, {}, token},
                                    AgentFailureText{QStringLiteral("could not set name")});
    // Awaited for its failure alone: a refusal throws, and the returned data is dropped.
    co_await std::move(invoking);
}

// Asks for at most 50 conversations and requests no further page. A failure has the fixed text
// "conversations failed", though the service's code and data still travel in the exception.
QCoro::Task<QList<AgentConversationRow>> agentConversations(std::shared_ptr<AgentWire> wire, QString token) {
    auto invoking = invokeAgentCall(
        std::move(wire), {"GET", QStringLiteral("/conversations"), std::nullopt, {{QStringLiteral("limit"), QStringLiteral("50")}}, token},
        AgentFailureText{QStringLiteral("conversations failed"), true});
    const Json data = co_await std::move(invoking);
    QList<AgentConversationRow> rows;
    const Json* list = jsonArray(data, "conversations");
    // An accepted answer without the array gives an empty list, the same as an account with no
    // conversations.
    if (!list) co_return rows;
    for (const Json& item : *list) {
        const QString id = jsonString(item, "id");
        // Rows without an id are dropped, since nothing could refer to them later.
        if (id.isEmpty()) continue;
        AgentConversationRow row{id, jsonOptString(item, "type").value_or(QStringLiteral("direct")),
                                 jsonOptString(item, "title"), std::nullopt, std::nullopt};
        // The peer is optional. Without one both peer fields stay empty, and displayName then has
        // the title alone to go by.
        if (const Json* peer = jsonObject(item, "peer")) {
            row.peerName = sanitizeDisplayNameOrNull(jsonOptString(*peer, "nickname"));
            row.peerId = jsonOptString(*peer, "id");
        }
        rows.append(std::move(row));
    }
    co_return rows;
}

QCoro::Task<std::optional<QString>> agentNicknameOf(std::shared_ptr<AgentWire> wire, QString token, QString userId) {
    // The try block spans the whole lookup, so a network error, a refused envelope and a bad path
    // all end as "no name" and can't abort the member list that asks for it.
    try {
        auto invoking = invokeAgentCall(std::move(wire), {"GET", apiPath({u"users", userId}), std::nullopt, {}, token},
                                        std::nullopt);
        const Json data = co_await std::move(invoking);
        const Json* user = jsonObject(data, "user");
        if (!user) co_return std::nullopt;
        const QString nickname = sanitizeDisplayName(jsonString(*user, "nickname"));
        // A nickname with nothing left after sanitizing counts as missing, so callers don't have
        // to test for an empty string.
        if (nickname.isEmpty()) co_return std::nullopt;
        co_return nickname;
    } catch (...) {
        // A name is a nicety: the caller falls back to the user id.
    }
    co_return std::nullopt;
}

QCoro::Task<QList<AgentGroupMember>> agentGroupMembers(std::shared_ptr<AgentWire> wire, QString token,
                                                       QString conversationId, QString ownUserId) {
    // The wire is copied here and not moved, because the loop below needs it again for the
    // nickname lookups.
    auto invoking = invokeAgentCall(wire, {"GET", apiPath({u"conversations", conversationId}), std::nullopt, {}, token},
                                    AgentFailureText{QStringLiteral("conversation lookup failed"), true});
    // Kept as a local for the whole loop: `conversation` and `participants` point into it, and the
    // loop suspends in between.
    const Json data = co_await std::move(invoking);
    QList<AgentGroupMember> members;
    const Json* conversation = jsonObject(data, "conversation");
    const Json* participants = conversation ? jsonArray(*conversation, "participants") : nullptr;
    if (!participants) co_return members;
    for (const Json& participant : *participants) {
        if (!participant.is_object()) continue;
        const QString userId = jsonString(participant, "user_id");
        // Leaves out participants without an id as well as the caller's own entry.
        if (userId.isEmpty() || userId == ownUserId) continue;
        // The name is the group nickname if there is one, else the looked-up profile nickname,
        // else the user id.
        QString name = jsonString(participant, "group_nickname");
        if (name.isEmpty()) {
            name = userId;
            // The bound compares the members gathered so far, not the lookups made. With a limit
            // of 3, a fourth member without a group nickname is listed by user id even if the
            // first three needed no lookup.
            if (members.size() < AgentConnectApi::maxNicknameLookups) {
                // Lookups run one after another, so each adds a full round trip before the list is
                // complete. A failed one gives nothing and leaves the user id in place.
                auto looking = agentNicknameOf(wire, token, userId);
                if (const std::optional<QString> nickname = co_await std::move(looking)) name = *nickname;
            }
        }
        members.append(AgentGroupMember{userId, name, jsonOptString(participant, "role")});
    }
    co_return members;
}

// Maps conversation ids to settings. Conversations the service doesn't list have no entry, so a
// reader has to deal with a missing key.
QCoro::Task<QHash<QString, GroupSettings>> agentGroupSettings(std::shared_ptr<AgentWire> wire, QString token) {
    auto invoking =
        invokeAgentCall(std::move(wire), {"GET", QStringLiteral("/agents/me/group-settings"), std::nullopt, {}, token},
                        AgentFailureText{QStringLiteral("group-settings failed"), true});
    const Json data = co_await std::move(invoking);
    QHash<QString, GroupSettings> settings;
    const Json* list = jsonArray(data, "settings");
    if (!list) co_return settings;
    for (const Json& item : *list) {
        const QString conversationId = jsonString(item, "conversation_id");
        if (conversationId.isEmpty()) continue;
        // An absent reply mode reads as "all" and an absent delay as 10 seconds. If a conversation
        // occurs twice, the later row replaces the earlier one.
        settings.insert(conversationId,
                        GroupSettings{jsonBool(item, "muted"),
                                      jsonOptString(item, "reply_mode").value_or(QStringLiteral("all")),
                                      int(jsonIntOr(item, "batch_delay_seconds", 10))});
    }
    co_return settings;
}

QCoro::Task<QString> agentBehavior(std::shared_ptr<AgentWire> wire, QString token, QString agentId) {
    auto invoking = invokeAgentCall(std::move(wire), {"GET", apiPath({u"agents", agentId}), std::nullopt, {}, token},
                                    std::nullopt);
    const Json data = co_await std::move(invoking);
    const Json* agent = jsonObject(data, "agent");
    // An answer without an "agent" object gives an empty string; a refused one throws with the
    // default text built from the method and path.
    co_return agent ? jsonString(*agent, "behavior") : QString();
}

// Common to both upload methods, which differ just in how `form` builds the body. `form` is a
// factory and not a finished form, so the multipart object is made when the transport asks for it.
QCoro::Task<UploadedMedia> uploadAgentMedia(std::shared_ptr<AgentWire> wire, QString token,
                                            std::function<QHttpMultiPart*()> form, QString fileName, QString mimeType) {
    HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = QUrl(wire->endpoints.mediaUploadUrl());
    request.headers = AgentWire::uploadHeaders(token);
    request.multipart = std::move(form);
    // Set here because Wire::send overwrites the connect and receive timeouts but leaves the send
    // timeout as the request has it.
    request.timeouts.send = AgentConnectApi::uploadSendTimeout;
    auto sending = wire->send(std::move(request));
    const HttpResponse response = co_await std::move(sending);
    const AgentEnvelope envelope = AgentEnvelope::judge(response.body);
    if (!envelope.ok) throwAgentCallFailed(envelope, {QStringLiteral("upload failed")});
    const Json* data = envelope.dataObject();
    if (!data) throw AgentConnectException(QStringLiteral("upload response has no data"));
    const QString url = jsonString(*data, "url");
    // The url is the one field an upload can't do without. Kind falls back to "file", and name and
    // type fall back to what the caller passed in.
    if (url.isEmpty()) throw AgentConnectException(QStringLiteral("upload response has no url"));
    co_return UploadedMedia{jsonOptString(*data, "kind").value_or(QStringLiteral("file")), url,
                            jsonOptString(*data, "name").value_or(fileName),
                            jsonOptString(*data, "mime").value_or(mimeType), jsonInt(*data, "size")};
}

}  // namespace

// `code` and `data` are filled when a refused envelope is behind the failure. Errors found on this
// side, such as a missing url, carry the message alone.
AgentConnectException::AgentConnectException(QString message, std::optional<qint64> code,
                                             std::optional<JsonValue> data)
    : AppException(std::move(message)), m_code(code), m_data(std::move(data)) {}

// Trimming comes before the test, so a title of blanks counts as none: title "  " with peer
// "Support" shows "Support".
QString AgentConversationRow::displayName() const {
    const QString trimmedTitle = title.value_or(QString()).trimmed();
    if (!trimmedTitle.isEmpty()) return trimmedTitle;
    const QString trimmedPeer = peerName.value_or(QString()).trimmed();
    if (!trimmedPeer.isEmpty()) return trimmedPeer;
    return QStringLiteral("(unnamed)");
}

AgentConnectApi::Wire::Wire(std::shared_ptr<Scheduler> scheduler, ServiceEndpoints serviceEndpoints)
    : endpoints(std::move(serviceEndpoints)), transport(std::move(scheduler)) {}

// For JSON requests. The token is sent as UTF-8 after "Bearer ", and an empty one leaves that
// prefix standing alone.
HttpHeaders AgentConnectApi::Wire::headers(const QString& token) {
    return {{"authorization", "Bearer " + token.toUtf8()},
            {"x-device-id", deviceIdHeaderValue},
            {"content-type", "application/json"}};
}

// Leaves out the content type on purpose: a multipart body needs one that names its boundary,
// which is not known here.
HttpHeaders AgentConnectApi::Wire::uploadHeaders(const QString& token) {
    return {{"authorization", "Bearer " + token.toUtf8()}, {"x-device-id", deviceIdHeaderValue}};
}

QUrl AgentConnectApi::Wire::restUrl(const QString& path, const Query& query) const {
    QUrl url(endpoints.apiBaseUrl() + path, QUrl::StrictMode);
    // An id of ".." would make the path climb to a different endpoint, so such a URL is refused
    // before anything is sent.
    if (hasDotSegment(url)) throw AgentConnectException(QStringLiteral("an id in the path is only dots"));
    if (!query.isEmpty()) {
        QUrlQuery items;
        // Keys and values are encoded by hand because QUrlQuery leaves a plus sign as it is, and
        // many servers read that as a space. "a+b" goes out as "a%2Bb".
        for (const auto& [key, value] : query)
            items.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(key)),
                               QString::fromLatin1(QUrl::toPercentEncoding(value)));
        url.setQuery(items.query(QUrl::FullyEncoded), QUrl::StrictMode);
    }
    return url;
}

// Applies the limits common to all requests, replacing what the caller set for connect and
// receive. Accepting any status lets an error answer come back as a normal response, so that its
// envelope can still be read for a message and code.
QCoro::Task<HttpResponse> AgentConnectApi::Wire::send(HttpRequest request) {
    request.timeouts.connect = connectTimeout;
    request.timeouts.receive = receiveTimeout;
    request.acceptAnyStatus = true;
    return transport.send(std::move(request));
}

AgentEnvelope AgentEnvelope::judge(const QByteArray& bytes) {
    AgentEnvelope envelope;
    envelope.body = parseJsonObject(bytes);
    // The body has to be stored first, since code() reads it. A missing code isn't equal to 0, so
    // {"code": 0} is accepted while {} and unreadable bytes are not.
    envelope.ok = envelope.body && envelope.code() == 0;
    return envelope;
}

std::optional<qint64> AgentEnvelope::code() const { return body ? jsonInt(*body, "code") : std::nullopt; }

// An empty "msg" counts as missing, so an exception doesn't end up with a blank text.
QString AgentEnvelope::messageOr(const QString& fallback) const {
    const QString message = body ? jsonString(*body, "msg") : QString();
    return message.isEmpty() ? fallback : message;
}

// Treat the result as borrowed from this envelope: callers copy what they need before the envelope
// goes out of scope.
const Json* AgentEnvelope::dataObject() const { return body ? envelopeDataObject(*body) : nullptr; }

AgentConnectApi::AgentConnectApi(std::shared_ptr<Scheduler> scheduler, ServiceEndpoints endpoints)
    : m_wire(std::make_shared<Wire>(std::move(scheduler), std::move(endpoints))) {}

// The reference points into the shared Wire, so it shouldn't be kept longer than this object or a
// copy of it.
const ServiceEndpoints& AgentConnectApi::endpoints() const { return m_wire->endpoints; }

// The general entry for endpoints without a method of their own. Leaving `data` out sends no body;
// the result is the "data" object, or an empty object when the answer has none.
QCoro::Task<JsonValue> AgentConnectApi::call(QByteArray method, QString path, std::optional<JsonValue> data,
                                             Query query, QString token) const {
    std::optional<Json> body;
    if (data) body = data->get();
    return callAgentApi(m_wire, {std::move(method), std::move(path), std::move(body), std::move(query), std::move(token)});
}

QCoro::Task<AgentTokens> AgentConnectApi::refresh(QString refreshToken) const {
    return refreshAgentTokens(m_wire, std::move(refreshToken));
}

QCoro::Task<AgentActivation> AgentConnectApi::connect(QString code, QString platform) const {
    return activateAgent(m_wire, std::move(code), std::move(platform));
}

QCoro::Task<void> AgentConnectApi::setNickname(QString token, QString nickname) const {
    return setAgentNickname(m_wire, std::move(token), std::move(nickname));
}

QCoro::Task<QList<AgentConversationRow>> AgentConnectApi::conversations(QString token) const {
    return agentConversations(m_wire, std::move(token));
}

QCoro::Task<QList<AgentGroupMember>> AgentConnectApi::groupMembers(QString token, QString conversationId,
                                                                   QString ownUserId) const {
    return agentGroupMembers(m_wire, std::move(token), std::move(conversationId), std::move(ownUserId));
}

QCoro::Task<QHash<QString, GroupSettings>> AgentConnectApi::groupSettings(QString token) const {
    return agentGroupSettings(m_wire, std::move(token));
}

QCoro::Task<QString> AgentConnectApi::behavior(QString token, QString agentId) const {
    return agentBehavior(m_wire, std::move(token), std::move(agentId));
}

QCoro::Task<UploadedMedia> AgentConnectApi::uploadMedia(QString token, QByteArray bytes, QString fileName,
                                                        QString mimeType) const {
    // The factory takes its own copies of the name and type, because the originals are moved into
    // uploadAgentMedia below, where they serve as fallbacks for the answer. The bytes are moved
    // in, so they aren't duplicated here.
    std::function<QHttpMultiPart*()> form = [bytes = std::move(bytes), fileName, mimeType] {
        return buildFileForm(fileName, mimeType, bytes);
    };
    return uploadAgentMedia(m_wire, std::move(token), std::move(form), std::move(fileName), std::move(mimeType));
}

QCoro::Task<UploadedMedia> AgentConnectApi::uploadMediaFile(QString token, QString filePath, QString fileName,
                                                            QString mimeType) const {
    // Captures the path and not the content, so the file has to exist still when the form is
    // built, which may be after this method has returned.
    std::function<QHttpMultiPart*()> form = [filePath = std::move(filePath), fileName, mimeType] {
        return buildStreamedFileForm(fileName, mimeType, filePath);
    };
    return uploadAgentMedia(m_wire, std::move(token), std::move(form), std::move(fileName), std::move(mimeType));
}

// Uses the same lookup as groupMembers, so a failed request gives an empty result and not an
// exception, in contrast to the other calls.
QCoro::Task<std::optional<QString>> AgentConnectApi::nicknameOf(QString token, QString userId) const {
    return agentNicknameOf(m_wire, std::move(token), std::move(userId));
}

AgentSocialApi AgentConnectApi::social(QString token) const { return AgentSocialApi(*this, std::move(token)); }

}  // namespace ostrel
