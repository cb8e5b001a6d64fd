#pragma once

// The one contract every local agent host implements, and the plain records that pass between a
// host and its callers. A host adapts one agent program or model service: it finds and checks the
// program and runs one chat turn with it; nothing else talks to an agent program directly.
#include "app/core/models/json_value.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

// The declaration order of every enumeration here is the order used wherever its values are
// compared or stored.

enum class HostProbeState { ready, notInstalled, notRunning, needsLogin, failed };

/// How a service is grouped in pickers.
enum class LocalAgentServiceKind { openSourceCli, proprietaryCli, modelApi, localModel, channelAgent };

/// Who pays for or authenticates the service.
enum class LocalAgentServiceCredit { subscription, ownIdentity, ownApiKey, anyEndpoint, offlineFree };

enum class HostActivityPhase { started, completed };

/// Advice the chat channel turns into a hint or a retry.
enum class HostAdvisoryKind {
    browserOriginNotAuthorised,
    browserOriginStaleDenial,
    toolSurfaceNotMounted,
    toolSurfaceNeverConnected,
};

/// Why a turn produced no answer; the turn's detail says more for `other`.
enum class HostTurnFailure { timeout, notLoggedIn, quotaExhausted, other };

/// The app's tool server as granted to one turn.
struct HostToolSurface {
    /// "http://127.0.0.1:" + port + "/mcp".
    QUrl url;
    /// Minted for this turn only.
    QString token;
    /// Every app tool, without "read_page" for hosts with their own web tools.
    QStringList allowedTools;
    QString serverName = QStringLiteral("ostrel");
    QString permissionTool = QStringLiteral("owner_permission");
    std::chrono::milliseconds toolTimeout = std::chrono::seconds(150);
    /// A standing token that may only list the tools; only for hosts that need one.
    std::optional<QString> listingToken;

    friend bool operator==(const HostToolSurface&, const HostToolSurface&) = default;
};

/// A permission question raised by a running program, shown to the owner as a permission card.
struct HostApprovalRequest {
    /// A tool name, or "host_approval" for a generic request.
    QString operation;
    /// One line for the owner, in the owner's language.
    QString summary;
    /// The program's own particulars ("method", "cwd", "command", ...): a JSON object.
    JsonValue details = JsonValue::object();
    /// The id of the reported activity (HostActivity) the question is about, when the program
    /// names it: the activity log shows that command as waiting for the owner.
    std::optional<QString> activityId;

    friend bool operator==(const HostApprovalRequest&, const HostApprovalRequest&) = default;
};

/// One tool call or command of a running turn, reported once `started` and once `completed`
/// under the same id.
struct HostActivity {
    QString id;
    HostActivityPhase phase = HostActivityPhase::started;
    /// What runs, on one line; the activity log ignores a `started` report without it.
    std::optional<QString> command;
    std::optional<QString> processId;
    std::optional<QString> cwd;
    std::optional<QString> kind;
    /// On `completed`: whether the step failed; none when the program did not say.
    std::optional<bool> isError;

    friend bool operator==(const HostActivity&, const HostActivity&) = default;
};

struct HostAdvisory {
    HostAdvisoryKind kind = HostAdvisoryKind::toolSurfaceNotMounted;
    /// The origin, host or tool the advice is about.
    std::optional<QString> subject;

    friend bool operator==(const HostAdvisory&, const HostAdvisory&) = default;
};

/// The result of one turn. It succeeded exactly when `failure` is none.
struct HostTurn {
    /// The reply; empty text when the program answered nothing.
    std::optional<QString> text;
    std::optional<QString> sessionId;
    std::optional<HostTurnFailure> failure;
    /// A one-line reason for the failure, for the owner.
    std::optional<QString> detail;
    std::optional<HostAdvisory> advisory;

    bool succeeded() const { return !failure; }
    friend bool operator==(const HostTurn&, const HostTurn&) = default;
};

/// The compact answer of a probe.
struct HostProbe {
    HostProbeState state = HostProbeState::failed;
    /// Set when ready.
    std::optional<QString> version;
    /// A reason for any other state.
    std::optional<QString> detail;

    friend bool operator==(const HostProbe&, const HostProbe&) = default;
};

/// One selectable profile of a profile-based host.
struct HostProfileOption {
    QString id;
    QString label;
    /// The profile's home folder.
    QString path;
    /// True for the profile named "default".
    bool isDefault = false;

    friend bool operator==(const HostProfileOption&, const HostProfileOption&) = default;
};

/// Asks the owner; true when the owner allows.
using HostApprovalCallback = std::function<QCoro::Task<bool>(HostApprovalRequest)>;
/// Reports one activity of the running turn.
using HostActivityCallback = std::function<void(const HostActivity&)>;
/// Stops the running turn ("/stop"); completes once the turn has been stopped.
using HostCancelAction = std::function<QCoro::Task<void>()>;
/// Receives the turn's cancel action; a later call replaces an earlier action.
using HostCancelablePublisher = std::function<void(HostCancelAction)>;

/// Everything one turn needs. The callbacks belong to the caller; a host only invokes them.
struct HostRunRequest {
    /// The child's working directory.
    QString workdir;
    /// May be empty; then `workdir` stands in for it.
    QString workspaceRoot;
    QString agentId;
    /// The binding's nickname.
    QString agentName;
    /// The rendered turn text, fed to the program.
    QString prompt;
    std::optional<QString> resumeSessionId;
    std::optional<QString> hostProfile;
    /// Files that came with the message and that the agent may read.
    QStringList readablePaths;
    QString conversationId;
    /// The declared run command of a machine-channel service.
    std::optional<QString> runCommand;
    /// Bound on the whole child run.
    std::chrono::milliseconds timeout{0};
    std::optional<QString> systemPrompt;
    /// The agent's workspace folder: "ostrel" of `workspaceRoot`, or of `workdir` when that is empty.
    QString workspaceDir;
    /// None when the tool server did not start: the program then runs without the app's tools.
    std::optional<HostToolSurface> toolSurface;
    std::optional<QString> model;
    std::optional<QString> character;
    std::optional<QString> effort;
    bool allowOwnerCapabilities = false;
    /// Present only when the turn may ask the owner.
    HostApprovalCallback onApproval;
    /// Absent when there is no activity log.
    HostActivityCallback onActivity;
    /// Receives at most one cancel action per turn.
    HostCancelablePublisher onCancelable;
};

/// The time-out answer every host gives: failure `timeout`, no detail.
inline const HostTurn kHostTurnTimedOut{.failure = HostTurnFailure::timeout};
/// The probe of a host whose program cannot be found: no version, no detail.
inline const HostProbe kHostProbeNotInstalled{.state = HostProbeState::notInstalled};

/// Every host implements this. Hosts are long-lived and keep no per-turn state: several turns of
/// different agents may run on one host at once.
class LocalAgentHost {
public:
    virtual ~LocalAgentHost() = default;

    /// Stored in bindings and preferences; unique in the registry.
    virtual QString id() const = 0;
    virtual QString displayName() const = 0;
    /// Path of the brand image among the app's assets.
    virtual std::optional<QString> brandAsset() const { return std::nullopt; }
    /// The vendor's installation guide.
    virtual std::optional<QString> installUrl() const { return std::nullopt; }
    /// What the owner types to sign the program in.
    virtual std::optional<QString> loginCommand() const { return std::nullopt; }
    /// The command that starts the program in a terminal.
    virtual std::optional<QString> terminalCommand() const { return std::nullopt; }
    virtual LocalAgentServiceKind serviceKind() const = 0;
    virtual LocalAgentServiceCredit serviceCredit() const = 0;
    /// The vendor subscription a `subscription` host uses.
    virtual std::optional<QString> subscriptionName() const { return std::nullopt; }
    /// The program reads the web itself, so the app's "read_page" tool is left out.
    virtual bool hasOwnWebTools() const = 0;
    /// The program keeps a standing tool-server connection and needs a list-only token.
    virtual bool needsListingToken() const = 0;
    /// The app's skills are placed into the program's profile before a turn.
    virtual bool needsProfileSkills() const { return false; }
    /// A new turn may start a fresh program conversation.
    virtual bool canStartFreshConversation() const { return false; }
    /// The host talks to a model service rather than to a program.
    virtual bool isApiModelHost() const { return false; }
    /// `setManualExecutablePath` keeps the path it is given.
    virtual bool acceptsManualExecutable() const { return false; }
    /// Extra instances ("<id>#<n>") of this host may be added as services.
    virtual bool allowsInstances() const { return false; }
    /// The host of an extra instance; only called when `allowsInstances`. `name` is the
    /// instance's display name, when one is stored.
    virtual std::shared_ptr<LocalAgentHost> forInstance(const QString& id, const std::optional<QString>& name) const;

    /// Never fails.
    virtual QCoro::Task<HostProbe> probe() = 0;
    /// Every expected failure becomes a HostTurn with a failure kind.
    virtual QCoro::Task<HostTurn> run(HostRunRequest request) = 0;
    virtual QCoro::Task<QList<HostProfileOption>> listProfiles();
    /// Remembers (or, with none, forgets) a program file the owner picked by hand.
    virtual QCoro::Task<void> setManualExecutablePath(std::optional<QString> path);
};

/// Hosts that can tell the program's version before the slow trial round trip.
class StagedProbeHost {
public:
    virtual ~StagedProbeHost() = default;
    /// `onVersion` receives the version as soon as the program is found (and, for most hosts,
    /// known to be signed in). `probe` of these hosts is this with a callback that does nothing.
    virtual QCoro::Task<HostProbe> probeStaged(std::function<void(const QString& version)> onVersion) = 0;
};

}  // namespace ostrel
