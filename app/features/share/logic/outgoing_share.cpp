/*
 * Forwards a chat message to whichever share menu is installed and builds file names for shared
 * copies.
 */
#include "app/features/share/logic/outgoing_share.h"

#include "app/framework/logging/logger.h"
#include "app/framework/state/provider_container.h"

namespace ostrel {

namespace {
const Logger outgoingShareLog(QStringLiteral("share"));
}

const Provider<std::shared_ptr<OutgoingShare>> outgoingShareProvider{
    QStringLiteral("outgoingShareProvider"), [](Ref&) { return std::shared_ptr<OutgoingShare>(); }};

QCoro::Task<void> shareOutgoingMessage(ProviderContainer* container, PageContext page, QString text,
                                       std::optional<MediaFragment> media, std::optional<QRect> sharePositionOrigin) {
    // The local shared pointer keeps the menu alive until the awaited share has ended.
    const std::shared_ptr<OutgoingShare> share = *container->read(outgoingShareProvider);
    // With no menu installed the call ends with a log warning, and nothing appears on `page`.
    if (!share) {
        outgoingShareLog.w(QStringLiteral("no share menu is installed; the message stays unshared"));
        co_return;
    }
    auto sharing = share->shareOutgoingMessage(page, std::move(text), std::move(media), sharePositionOrigin);
    co_await std::move(sharing);
}

// Replaces characters one for one, so the length of the name is kept: 42 and "a/b é.png" give
// "share_42_a_b__.png". Slashes are replaced too, so the result is a single path component.
QString shareFileName(qint64 micros, const QString& name) {
    QString cleaned = name.isEmpty() ? QStringLiteral("share") : name;
    for (QChar& c : cleaned) {
        const char16_t u = c.unicode();
        const bool kept = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' ||
                          u == '_' || u == '-';
        if (!kept) c = QLatin1Char('_');
    }
    return QStringLiteral("share_") + QString::number(micros) + QLatin1Char('_') + cleaned;
}

}  // namespace ostrel
