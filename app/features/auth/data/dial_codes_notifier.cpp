/*
 * Keeps the list of regions for the phone page, starting from the built-in one so that there is
 * something to choose before any request. refresh() asks DialCodeApi for the service's list and
 * swaps it in. A newly created notifier starts from the built-in list again until its own
 * refresh() succeeds.
 */
#include "app/features/auth/data/dial_codes_notifier.h"

#include "app/core/providers/api_client_provider.h"
#include "app/framework/logging/logger.h"
#include "app/features/auth/data/auth_apis.h"

namespace ostrel {

namespace {
const Logger dialCodesNotifierLog(QStringLiteral("auth.dial_codes"));
}

DialCodesNotifier::DialCodesNotifier(Ref ref, std::shared_ptr<DialCodeApi> api)
    : Notifier(std::move(ref), builtInDialCodes()), m_api(std::move(api)) {}

QCoro::Task<void> DialCodesNotifier::refresh() {
    // Taken before the request, because the notifier may be gone when the coroutine resumes. After
    // the co_await no member may be touched until `alive` is checked.
    const AliveToken alive = aliveToken();
    const std::shared_ptr<DialCodeApi> api = m_api;
    QList<DialCode> fetched;
    try {
        fetched = co_await api->fetch();
    } catch (...) {
        dialCodesNotifierLog.w(QStringLiteral("the dial-code list could not be fetched"), std::current_exception());
        co_return;
    }
    if (alive && !fetched.isEmpty()) setState(std::move(fetched));
}

const Provider<std::shared_ptr<DialCodeApi>> dialCodeApiProvider{
    QStringLiteral("dialCodeApiProvider"), [](Ref& ref) {
        return std::make_shared<DialCodeApi>(std::make_shared<ApiClientAdapter>(*ref.watch(apiClientProvider)));
    }};

const NotifierProvider<DialCodesNotifier> dialCodesProvider{
    QStringLiteral("dialCodesProvider"),
    [](Ref& ref) { return std::make_unique<DialCodesNotifier>(ref, *ref.watch(dialCodeApiProvider)); }};

}  // namespace ostrel
