#include "app/features/downloads/logic/downloads_notifier.h"

#include "app/framework/errors/app_exception.h"

namespace ostrel {

QCoro::Task<void> DownloadsNotifier::download(QString, QString) {
    throw AppException(QStringLiteral("downloads are not available in this build"));
    co_return;
}

const NotifierProvider<DownloadsNotifier> downloadsProvider{
    QStringLiteral("downloadsProvider"), [](Ref& ref) { return std::make_unique<DownloadsNotifier>(ref); }};

}  // namespace ostrel
