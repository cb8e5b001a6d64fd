/*
 * Builds up a checkup as a plain value and folds it into the compact probe. pending() gives the
 * starting value, withCheck puts in the result of one stage, and skippingAfter closes the stages
 * left open after a failure. projectToProbe then judges by the first failure alone, so the order
 * of the stages decides which problem is shown.
 */
#include "app/core/services/local_agent/host_checkup.h"

namespace ostrel {

namespace {

// Must list the stages in the order of the enum: firstFailure walks this array, while
// skippingAfter compares enum values. A new stage needs the same place in both.
constexpr HostCheckKind kCheckupStages[] = {HostCheckKind::executable, HostCheckKind::login,
                                            HostCheckKind::connectivity, HostCheckKind::roundTrip,
                                            HostCheckKind::toolSurface};

}  // namespace

HostCheckup HostCheckup::pending() {
    QList<HostCheck> checks;
    for (const HostCheckKind kind : kCheckupStages) checks.push_back(HostCheck{.kind = kind});
    return HostCheckup{std::move(checks), std::nullopt};
}

// The stage is replaced where it stands, which keeps the order. A check whose kind is not in the
// list changes no stage, though its version is still taken over.
HostCheckup HostCheckup::withCheck(const HostCheck& check, const std::optional<QString>& newVersion) const {
    QList<HostCheck> stages = checks;
    for (HostCheck& stage : stages)
        if (stage.kind == check.kind) stage = check;
    return HostCheckup{std::move(stages), newVersion ? newVersion : version};
}

HostCheckup HostCheckup::skippingAfter(HostCheckKind kind) const {
    QList<HostCheck> stages = checks;
    for (HostCheck& stage : stages) {
        // If login failed while the three later stages are still checking, those three become
        // skipped. A later stage that already has a result keeps it.
        if (stage.kind > kind && stage.status == HostCheckStatus::checking)
            stage = HostCheck{.kind = stage.kind, .status = HostCheckStatus::skipped};
    }
    return HostCheckup{std::move(stages), version};
}

// A stage missing from the list reads as still checking, so it never counts as a failure.
HostCheck HostCheckup::byKind(HostCheckKind kind) const {
    for (const HostCheck& stage : checks)
        if (stage.kind == kind) return stage;
    return HostCheck{.kind = kind};
}

std::optional<HostCheck> HostCheckup::firstFailure() const {
    for (const HostCheckKind kind : kCheckupStages) {
        const HostCheck stage = byKind(kind);
        if (stage.status == HostCheckStatus::fail) return stage;
    }
    return std::nullopt;
}

// Having no failure is enough for ready, even with stages still checking or skipped, so the result
// is meaningful only for a finished checkup.
HostProbe projectToProbe(const HostCheckup& checkup) {
    const std::optional<HostCheck> failure = checkup.firstFailure();
    const QString version = checkup.version.value_or(QString());
    if (!failure) return HostProbe{.state = HostProbeState::ready, .version = version};
    const QString detail = failure->detail.value_or(QString());
    switch (failure->kind) {
    // The hint splits this failure three ways: startHost means installed but not running, with the
    // start command as detail; pickExecutable means a failed probe; another hint or none means not
    // installed.
    case HostCheckKind::executable:
        if (failure->hint && failure->hint->kind == HostCheckHintKind::startHost)
            return HostProbe{.state = HostProbeState::notRunning, .detail = failure->hint->command};
        if (failure->hint && failure->hint->kind == HostCheckHintKind::pickExecutable)
            return HostProbe{.state = HostProbeState::failed, .version = checkup.version, .detail = detail};
        return kHostProbeNotInstalled;
    case HostCheckKind::login:
        return HostProbe{.state = HostProbeState::needsLogin, .version = checkup.version, .detail = failure->detail};
    case HostCheckKind::connectivity:
    case HostCheckKind::roundTrip:
        return HostProbe{.state = HostProbeState::failed, .version = checkup.version, .detail = detail};
    case HostCheckKind::toolSurface:
        break;
    }
    // The program answers but did not mount the app's tools: it is still usable.
    return HostProbe{.state = HostProbeState::ready, .version = version};
}

// A failed round trip outweighs any observation. A passing stage without a reported detail gets an
// empty text, not none.
HostCheck toolSurfaceCheck(const std::optional<ToolSurfaceObservation>& observation, bool roundTripPassed) {
    if (!roundTripPassed || !observation) return kToolSurfaceCheckSkipped;
    if (!observation->mounted) return kToolSurfaceCheckFailed;
    return HostCheck{.kind = HostCheckKind::toolSurface,
                     .status = HostCheckStatus::pass,
                     .detail = observation->detail.value_or(QString())};
}

}  // namespace ostrel
