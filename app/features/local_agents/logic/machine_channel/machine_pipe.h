#pragma once

// A pipe: an extra agent account of one label that carries one line of work. While it is bound
// to a terminal session, what the owner writes in the pipe's chat goes straight to that session.
#include "app/features/local_agents/logic/machine_channel_records.h"
#include "app/framework/json/json_fwd.h"

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct MachinePipe {
    /// The agent label the pipe belongs to.
    QString ownerScope;
    MachineChannelCreds creds;
    /// "A" to "Z".
    QString label;
    /// The session the pipe carries; "" while idle.
    QString boundSessionId;
    /// The working directory whose sessions the pipe offers first; "" for none.
    QString affinityCwd;

    struct Changes {
        std::optional<MachineChannelCreds> creds;
        std::optional<QString> boundSessionId;
        std::optional<QString> affinityCwd;
    };
    MachinePipe copyWith(const Changes& changes) const;

    /// None unless "creds" holds valid credentials and "label" is not empty.
    static std::optional<MachinePipe> fromJson(const Json& json);
    /// The file form: the creds without their tokens, which live in the secure store.
    Json toJson() const;

    friend bool operator==(const MachinePipe&, const MachinePipe&) = default;
};

/// The first letter "A".."Z" no pipe of `ownerScope` uses; none when all 26 are taken.
std::optional<QString> nextPipeLabel(const QList<MachinePipe>& pipes, const QString& ownerScope);

/// One active pipe as the agents pages show it.
struct MachinePipeView {
    MachinePipe pipe;
    /// The bound session's label, else the pipe's letter.
    QString sessionLabel;
    bool online = false;

    friend bool operator==(const MachinePipeView&, const MachinePipeView&) = default;
};

enum class PipeCreateResult { created, denied, expired, failed };

struct PipeCreateOutcome {
    PipeCreateResult result = PipeCreateResult::failed;
    std::optional<MachinePipe> pipe;
    QString error;

    static PipeCreateOutcome created(MachinePipe pipe);
    static PipeCreateOutcome denied();
    static PipeCreateOutcome expired();
    /// failed with "pipe labels exhausted (A-Z)".
    static PipeCreateOutcome labelsExhausted();
    /// failed with "scope is not activated".
    static PipeCreateOutcome scopeNotActivated();

    friend bool operator==(const PipeCreateOutcome&, const PipeCreateOutcome&) = default;
};

}  // namespace ostrel
