#include "app/framework/http/loopback_http_provider.h"

#include "app/framework/time/time_providers.h"

#include <QDebug>

namespace ostrel {

const Provider<std::shared_ptr<LoopbackHttpServer>> loopbackHttpServerProvider{
    QStringLiteral("loopbackHttpServerProvider"), [](Ref& ref) {
        const std::shared_ptr<Scheduler> scheduler = *ref.watch(schedulerProvider);
        // The server keeps a reference to the scheduler, so it holds it for its own lifetime.
        auto* server = new LoopbackHttpServer({.maxBodyBytes = 8 * 1024 * 1024}, *scheduler);
        std::shared_ptr<LoopbackHttpServer> shared(server, [scheduler](LoopbackHttpServer* owned) { delete owned; });
        QString error;
        if (!shared->listen(&error)) qWarning().noquote() << "[loopback] cannot listen:" << error;
        return shared;
    }};

}  // namespace ostrel
