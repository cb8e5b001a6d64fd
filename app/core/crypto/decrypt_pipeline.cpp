#include "app/core/crypto/decrypt_pipeline.h"

namespace ostrel {

QCoro::Task<PreparedFrame> DecryptPipeline::prepare(Envelope envelope, std::shared_ptr<SessionManager> sessions) {
    auto task = transform(std::move(envelope), sessions.get());
    co_return PreparedFrame{co_await std::move(task), nullptr};
}

QCoro::Task<Envelope> IdentityDecryptPipeline::transform(Envelope envelope, SessionManager*) { co_return envelope; }

}  // namespace ostrel
