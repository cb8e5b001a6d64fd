#include "app/core/crypto/decrypt_pipeline.h"

namespace ostrel {

QCoro::Task<Envelope> IdentityDecryptPipeline::transform(Envelope envelope, SessionManager*) { co_return envelope; }

}  // namespace ostrel
