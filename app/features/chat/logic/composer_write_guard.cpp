/*
 * Delays a write into the composer while an input method is composing. A change listener and a
 * time limit share one pending record, and whichever fires first runs the write and retires the
 * other.
 */
#include "app/features/chat/logic/composer_write_guard.h"

#include "app/features/chat/logic/mention_text_editing_controller.h"
#include "app/framework/time/scheduler.h"

#include <memory>

namespace ostrel {

namespace {

/// One pending write: runs once, on the first of the composition's end and the time limit.
struct PendingWrite {
    std::function<void()> write;
    QMetaObject::Connection listener;
    TimerHandle limit;
    bool done = false;

    void run() {
        if (done) return;
        done = true;
        // Disconnected before the action runs, because the write may itself change the controller
        // and emit the signal this listens to.
        QObject::disconnect(listener);
        limit.cancel();
        std::function<void()> action = std::move(write);
        action();
    }
};

}  // namespace

void writeAfterComposing(MentionTextEditingController& controller, Scheduler& scheduler, std::function<void()> write) {
    if (!controller.value().isComposing()) {
        write();
        return;
    }
    auto pending = std::make_shared<PendingWrite>();
    pending->write = std::move(write);
    MentionTextEditingController* target = &controller;
    pending->listener = QObject::connect(target, &MentionTextEditingController::changed, target, [pending, target] {
        // Changes that arrive while composition goes on are ignored, and the wait continues.
        if (!target->value().isComposing()) pending->run();
    });
    pending->limit = scheduler.singleShot(composingWaitLimit, target, [pending] { pending->run(); });
}

}  // namespace ostrel
