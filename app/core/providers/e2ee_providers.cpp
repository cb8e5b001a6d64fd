#include "app/core/providers/e2ee_providers.h"

#include "app/core/crypto/decrypt_pipeline.h"
#include "app/core/crypto/e2ee_policy.h"

namespace ostrel {

const Provider<std::shared_ptr<E2EEPolicy>> e2eePolicyProvider{
    QStringLiteral("e2eePolicyProvider"),
    [](Ref&) -> std::shared_ptr<E2EEPolicy> { return std::make_shared<DisabledE2EEPolicy>(); }};

const Provider<std::shared_ptr<DecryptPipeline>> decryptPipelineProvider{
    QStringLiteral("decryptPipelineProvider"),
    [](Ref&) -> std::shared_ptr<DecryptPipeline> { return std::make_shared<IdentityDecryptPipeline>(); }};

const Provider<std::shared_ptr<SessionManager>> sessionManagerProvider{
    QStringLiteral("sessionManagerProvider"), [](Ref&) { return std::shared_ptr<SessionManager>(); }};

}  // namespace ostrel
