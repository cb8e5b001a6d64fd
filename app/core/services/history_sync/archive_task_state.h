#pragma once

// The chat archive export and import tasks, as the sync activity shows them beside history sync.
// Declared here, below the chat archive feature, so the sync activity reads them without reaching
// up; app/main installs the feature's controllers in the two providers (the defaults stay idle).
#include "app/core/services/files/file_services.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/time/scheduler.h"

#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace ostrel {

/// The export's stage (text, media, packing); the chat archive feature defines its values.
enum class ArchiveExportPhase;
struct ArchiveExportOutcome;
struct ArchiveImportOutcome;

enum class ArchiveTaskPhase { idle, running, done, cancelled, error };

struct ArchiveTaskState {
    ArchiveTaskPhase phase = ArchiveTaskPhase::idle;
    /// Conversations (export text stage), attachments (media stage), packing steps, or restored
    /// messages (import).
    qint64 done = 0;
    /// Units expected, in the same measure as `done`.
    qint64 total = 0;
    /// The conversation being read; empty when none.
    QString currentTitle;
    std::optional<ArchiveExportPhase> exportPhase;
    /// The export's overall fraction, 0..1.
    std::optional<double> fraction;
    std::shared_ptr<const ArchiveExportOutcome> exportOutcome;
    std::shared_ptr<const ArchiveImportOutcome> importOutcome;
    /// Where the exported zip landed in the downloads folder.
    std::optional<QString> landedPath;
    /// A finished task that should leave the activity list (its page keeps the done view).
    bool activityHidden = false;
    std::optional<QString> errorMessage;

    /// The fraction when known, else done / total clamped to 0..1, else none (an indeterminate bar).
    std::optional<double> progress() const;

    static ArchiveTaskState idleState() { return {}; }
    static ArchiveTaskState cancelledState() {
        ArchiveTaskState state;
        state.phase = ArchiveTaskPhase::cancelled;
        return state;
    }

    friend bool operator==(const ArchiveTaskState&, const ArchiveTaskState&) = default;
};

/// The task holder the activity list reads. The feature's controllers derive from it and run the
/// task; this base holds what every task shares: its cancel token, and the fade-out that takes a
/// finished task off the activity list. Without a scheduler (the idle default) nothing fades.
class ArchiveTaskController : public Notifier<ArchiveTaskState> {
public:
    /// How long a finished task stays in the activity list.
    static constexpr std::chrono::milliseconds fadeOutDelay{1800};

    ArchiveTaskController() = default;
    explicit ArchiveTaskController(Ref ref, std::shared_ptr<Scheduler> scheduler = nullptr)
        : Notifier(std::move(ref)), m_scheduler(std::move(scheduler)) {}
    /// Asks the task in flight to stop; nothing changes until the task notices.
    virtual void cancel();
    /// Back to idle, except while running.
    virtual void reset();
    /// Stops the fade-out and forgets the task in flight (which goes on).
    void dispose();

protected:
    /// Starts a run: a pending fade-out stops and a fresh token is the one cancel() reaches.
    ZipCancelToken beginRun();
    /// Ends the run with `state`; a done task leaves the activity list after fadeOutDelay.
    void finish(ArchiveTaskState state);

private:
    std::shared_ptr<Scheduler> m_scheduler;
    std::optional<ZipCancelToken> m_token;
    ScopedTimer m_fadeOut;
};

extern const NotifierProvider<ArchiveTaskController> chatArchiveExportControllerProvider;
extern const NotifierProvider<ArchiveTaskController> chatArchiveImportControllerProvider;

}  // namespace ostrel
