#pragma once

// Whether an agent program really mounts the app's tools, found out without a conversation and
// without any chance of sending or changing anything: each observation runs one trial of the
// program against a throw-away tool server whose every tool call is refused.
#include "app/core/services/local_agent/host_checkup.h"

#include <memory>

namespace ostrel {

class Scheduler;

class LocalMcpToolSurfaceProbe final : public ToolSurfaceProbe {
public:
    /// What a program reads when it calls a tool during a probe (after "Failed: Bad state: ").
    static const QString refusalText;

    explicit LocalMcpToolSurfaceProbe(std::shared_ptr<Scheduler> scheduler);

    /// {whether the program listed the tools with the trial's token, the trial's report}; none
    /// when the probe's own server cannot start. A failing trial fails the observation. The
    /// token is revoked and the server closed however the trial ends.
    QCoro::Task<std::optional<ToolSurfaceObservation>> observe(ToolSurfaceTrial trial) override;

private:
    std::shared_ptr<Scheduler> m_scheduler;
};

}  // namespace ostrel
