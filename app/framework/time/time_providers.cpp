/*
 * Defines the two time providers, with the clock taken from whatever scheduler schedulerProvider
 * yields.
 */
#include "app/framework/time/time_providers.h"

namespace ostrel {

namespace {
std::shared_ptr<Scheduler> processScheduler() {
    static const auto scheduler = std::make_shared<QtScheduler>();
    return scheduler;
}
}  // namespace

const Provider<std::shared_ptr<Scheduler>> schedulerProvider{
    QStringLiteral("schedulerProvider"), [](Ref&) { return processScheduler(); }};

const Provider<std::shared_ptr<const Clock>> clockProvider{
    QStringLiteral("clockProvider"), [](Ref& ref) {
        const std::shared_ptr<Scheduler> scheduler = *ref.watch(schedulerProvider);
        // Points at the clock but shares ownership of the scheduler, so holding the clock keeps
        // its scheduler alive.
        return std::shared_ptr<const Clock>(scheduler, &scheduler->clock());
    }};

}  // namespace ostrel
