#pragma once

// The five-stage checkup of a host (installed, signed in, online, answering, sees the app's
// tools) and the pure operations that build it step by step and fold it into a HostProbe.
#include "app/core/services/local_agent/local_agent_host.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// The order of the stages everywhere: in a checkup's list, in firstFailure, in skippingAfter.
enum class HostCheckKind { executable, login, connectivity, roundTrip, toolSurface };
enum class HostCheckStatus { checking, pass, fail, skipped };
/// What the page offers next to a failed stage.
enum class HostCheckHintKind { install, pickExecutable, runLogin, setProxyEnv, startHost, toolSurfaceMissing };

struct HostCheckHint {
    HostCheckHintKind kind = HostCheckHintKind::install;
    /// The command to show or copy ("export HTTPS_PROXY=...", a server's start command).
    std::optional<QString> command;
    /// What the command is about (the proxy's host and port, the program's name).
    std::optional<QString> subject;

    friend bool operator==(const HostCheckHint&, const HostCheckHint&) = default;
};

struct HostCheck {
    HostCheckKind kind = HostCheckKind::executable;
    HostCheckStatus status = HostCheckStatus::checking;
    std::optional<QString> detail;
    std::optional<HostCheckHint> hint;

    friend bool operator==(const HostCheck&, const HostCheck&) = default;
};

/// The skipped tool-surface stage: no detail, no hint.
inline const HostCheck kToolSurfaceCheckSkipped{.kind = HostCheckKind::toolSurface, .status = HostCheckStatus::skipped};
/// The failed tool-surface stage, with the bare toolSurfaceMissing hint.
inline const HostCheck kToolSurfaceCheckFailed{.kind = HostCheckKind::toolSurface,
                                               .status = HostCheckStatus::fail,
                                               .hint = HostCheckHint{.kind = HostCheckHintKind::toolSurfaceMissing}};

/// One checkup: one check per stage, in stage order. Operations give a new checkup.
struct HostCheckup {
    QList<HostCheck> checks;
    /// The program's version, once known.
    std::optional<QString> version;

    /// The five stages, each `checking`, no version.
    static HostCheckup pending();

    /// The stage of the check's kind replaced; the version replaced when one is given.
    HostCheckup withCheck(const HostCheck& check, const std::optional<QString>& newVersion = std::nullopt) const;
    /// Every stage after `kind` that is still `checking` becomes `skipped`.
    HostCheckup skippingAfter(HostCheckKind kind) const;
    HostCheck byKind(HostCheckKind kind) const;
    /// The first failed stage in stage order.
    std::optional<HostCheck> firstFailure() const;

    friend bool operator==(const HostCheckup&, const HostCheckup&) = default;
};

/// What a tool-surface trial showed: whether the program listed the app's tools with the trial's
/// token, and what the trial reported.
struct ToolSurfaceObservation {
    bool mounted = false;
    std::optional<QString> detail;

    friend bool operator==(const ToolSurfaceObservation&, const ToolSurfaceObservation&) = default;
};

/// A host's trial: runs the program against the given tool surface; completes with a report.
using ToolSurfaceTrial = std::function<QCoro::Task<std::optional<QString>>(HostToolSurface)>;

/// Opens a listing-only grant of the app's tool server for one trial and watches whether the
/// program lists the tools with it.
class ToolSurfaceProbe {
public:
    virtual ~ToolSurfaceProbe() = default;
    /// None when the probe itself failed.
    virtual QCoro::Task<std::optional<ToolSurfaceObservation>> observe(ToolSurfaceTrial trial) = 0;
};

/// Hosts that run the full five-stage checkup.
class CheckupHost {
public:
    virtual ~CheckupHost() = default;
    /// Reports the pending checkup first and each checkup after a stage through `onProgress`;
    /// the last stage is a real check of the app's tool surface through `toolSurface`.
    virtual QCoro::Task<HostCheckup> checkup(std::function<void(const HostCheckup&)> onProgress,
                                             std::shared_ptr<ToolSurfaceProbe> toolSurface) = 0;
};

/// The compact probe a checkup stands for; a host whose only failure is the tool surface is ready.
HostProbe projectToProbe(const HostCheckup& checkup);

/// The tool-surface stage: skipped unless the round trip passed and there is an observation.
HostCheck toolSurfaceCheck(const std::optional<ToolSurfaceObservation>& observation, bool roundTripPassed);

}  // namespace ostrel
