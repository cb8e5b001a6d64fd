#pragma once

// The preview card of the first web address in a conversation's composer: fetched once typing
// pauses, closable by the user for that address, and attached to the message when it is sent.
#include "app/core/network/cancel_token.h"
#include "app/core/network/ws/fragment/fragment.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"
#include "app/framework/time/scheduler.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

namespace ostrel {

class LinkPreviewFetcher;
class UrlAutolinkSyntax;

/// One fetch of a preview, shared between the notifier and a send that takes it over.
struct LinkPreviewRequest {
    QString url;
    CancelToken cancel;
    bool done = false;
    std::optional<LinkPreviewFragment> result;
    /// Run once, when the fetch ends.
    std::vector<std::function<void()>> onDone;
};

/// The published state is the card to show, or none.
class LinkPreviewDraftNotifier final : public Notifier<std::optional<LinkPreviewFragment>> {
public:
    static constexpr std::chrono::milliseconds debounceDelay{700};
    static constexpr std::chrono::milliseconds sendWait{1200};

    LinkPreviewDraftNotifier(Ref ref, std::shared_ptr<const UrlAutolinkSyntax> urlSyntax,
                             std::shared_ptr<LinkPreviewFetcher> fetcher, std::shared_ptr<Scheduler> scheduler);
    ~LinkPreviewDraftNotifier() override;

    /// Every change of the composer text.
    void onTextChanged(const QString& text);
    /// The user closed the card: no card comes back while the first address stays the same.
    void dismiss();
    /// The card to attach to a message with `text`, or none; waits at most `sendWait` for a fetch.
    /// Leaves the draft reset.
    QCoro::Task<std::optional<LinkPreviewFragment>> resolveForSend(QString text);

private:
    void fetch(const QString& url);
    void clearCard();
    void resetAll();
    std::shared_ptr<LinkPreviewRequest> startRequest(const QString& url);

    std::shared_ptr<const UrlAutolinkSyntax> m_urlSyntax;
    std::shared_ptr<LinkPreviewFetcher> m_fetcher;
    std::shared_ptr<Scheduler> m_scheduler;
    ScopedTimer m_debounce;
    std::shared_ptr<LinkPreviewRequest> m_inFlight;
    std::optional<QString> m_currentUrl;
    std::optional<QString> m_dismissedUrl;
};

/// The composer's link syntax; the message renderer's pattern unless overridden.
extern const Provider<std::shared_ptr<const UrlAutolinkSyntax>> linkPreviewUrlSyntaxProvider;
/// One draft per conversation id, disposed when the chat room stops watching it.
extern const NotifierProviderFamily<LinkPreviewDraftNotifier, QString> linkPreviewDraftProvider;

}  // namespace ostrel
