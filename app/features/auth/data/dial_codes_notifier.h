#pragma once

#include "app/features/auth/data/dial_code.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"

#include <QList>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// The regions offered on the phone page: the built-in list until the service's list arrives.
class DialCodesNotifier : public Notifier<QList<DialCode>> {
    Q_OBJECT

public:
    DialCodesNotifier(Ref ref, std::shared_ptr<DialCodeApi> api);

    /// Fetches the service's list; a non-empty one replaces the state. Failures and empty lists
    /// leave it as it is.
    QCoro::Task<void> refresh();

private:
    std::shared_ptr<DialCodeApi> m_api;
};

/// The dial-code list over the current REST client.
extern const Provider<std::shared_ptr<DialCodeApi>> dialCodeApiProvider;
extern const NotifierProvider<DialCodesNotifier> dialCodesProvider;

}  // namespace ostrel
