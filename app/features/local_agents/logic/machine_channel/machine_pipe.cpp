/*
 * Turns pipes into JSON and back, picks the letter for a new pipe and builds the results of an
 * attempt to create one. Reading rejects an entry without usable credentials or a label, but not
 * one that lacks the other fields. Everything works on values: a changed pipe is a copy, and
 * nextPipeLabel judges only the list it is given, so a caller has to add the new pipe to that list
 * before asking for another letter.
 */
#include "app/features/local_agents/logic/machine_channel/machine_pipe.h"

#include "app/framework/json/json.h"

#include <QSet>

namespace ostrel {

// A change without a value keeps the field, while a set one replaces it even when empty:
// boundSessionId = "" makes the pipe idle, nullopt leaves it bound.
MachinePipe MachinePipe::copyWith(const Changes& changes) const {
    MachinePipe next = *this;
    if (changes.creds) next.creds = *changes.creds;
    if (changes.boundSessionId) next.boundSessionId = *changes.boundSessionId;
    if (changes.affinityCwd) next.affinityCwd = *changes.affinityCwd;
    return next;
}

std::optional<MachinePipe> MachinePipe::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const Json* credsJson = jsonObject(json, "creds");
    std::optional<MachineChannelCreds> creds = credsJson ? MachineChannelCreds::fromJson(*credsJson) : std::nullopt;
    const QString label = jsonString(json, "label");
    if (!creds || label.isEmpty()) return std::nullopt;
    return MachinePipe{jsonString(json, "owner_scope"), std::move(*creds), label, jsonString(json, "bound_session_id"),
                       jsonString(json, "affinity_cwd")};
}

Json MachinePipe::toJson() const {
    Json json = Json::object();
    json["owner_scope"] = ownerScope;
    json["creds"] = creds.toJson();
    json["label"] = label;
    json["bound_session_id"] = boundSessionId;
    json["affinity_cwd"] = affinityCwd;
    return json;
}

// Letters are counted per scope, and gaps are filled first: with A and C taken here and B taken
// only in another scope, the answer is B.
std::optional<QString> nextPipeLabel(const QList<MachinePipe>& pipes, const QString& ownerScope) {
    QSet<QString> taken;
    for (const MachinePipe& pipe : pipes)
        if (pipe.ownerScope == ownerScope) taken.insert(pipe.label);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const QString label(QLatin1Char{letter});
        if (!taken.contains(label)) return label;
    }
    return std::nullopt;
}

PipeCreateOutcome PipeCreateOutcome::created(MachinePipe pipe) {
    return {PipeCreateResult::created, std::move(pipe), QString()};
}

PipeCreateOutcome PipeCreateOutcome::denied() { return {PipeCreateResult::denied, std::nullopt, QString()}; }

PipeCreateOutcome PipeCreateOutcome::expired() { return {PipeCreateResult::expired, std::nullopt, QString()}; }

PipeCreateOutcome PipeCreateOutcome::labelsExhausted() {
    return {PipeCreateResult::failed, std::nullopt, QStringLiteral("pipe labels exhausted (A-Z)")};
}

PipeCreateOutcome PipeCreateOutcome::scopeNotActivated() {
    return {PipeCreateResult::failed, std::nullopt, QStringLiteral("scope is not activated")};
}

}  // namespace ostrel
