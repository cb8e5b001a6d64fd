#pragma once

// The card that opens at the pointer when the user clicks an avatar in a chat or on a moment: who
// it is, and "Send message" or "View details".
#include "app/framework/widgets/consumer_widget.h"

#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <qcoro/qcorotask.h>

class QLabel;
class QVariantAnimation;
class QVBoxLayout;

namespace ostrel {

class AppButton;

/// The popover's primary action: chat messages open it with viewProfile, moment cards with
/// sendMessage.
enum class AvatarPopoverCta { sendMessage, viewProfile };

/// Where a card of `card` size opens on a screen of `screen` size for a click at `anchor`: right of
/// and below the click by 8, left of or above it when it would come within 16 of the right or
/// bottom edge, then kept 16 from the sides and bottom and 24 from the top. A screen too small for
/// the card pins it to the left and top margins.
QRectF placeAvatarPopover(const QSizeF& screen, const QSizeF& card, const QPointF& anchor);

/// Shows the popover for `userId` at the global point `anchor` over the window of `context`;
/// completes when it closes.
QCoro::Task<void> showAvatarPopover(ProviderContainer& container, QWidget* context, QPoint anchor, QString userId,
                                    AvatarPopoverCta cta = AvatarPopoverCta::sendMessage);

class AvatarPopoverCard final : public ConsumerWidget {
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 320;
    static constexpr std::chrono::milliseconds kResizeDuration{200};

    AvatarPopoverCard(ProviderContainer& container, QString userId, AvatarPopoverCta cta, QWidget* parent = nullptr);

    /// The primary button, null while none shows.
    AppButton* primaryButton() const { return m_primary; }
    /// The shared-agent caption, null while none shows.
    QLabel* caption() const { return m_caption; }
    /// The small "View details" under the moment switch, null while none shows.
    AppButton* viewDetailsButton() const { return m_viewDetails; }
    QWidget* hideRow() const { return m_hideRow; }
    /// The size change running, for tests to step.
    QVariantAnimation* resizeAnimation() const { return m_resize; }

    void startChat();
    void viewProfile();

    QSize sizeHint() const override;

Q_SIGNALS:
    /// The card asks to be closed (after a chat opened, or before the profile opens).
    void closeRequested();

protected:
    void render() override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend struct PopoverWatcher;
    template <typename P>
    typename P::Value watchFor(const P& provider) {
        return watch(provider);
    }
    void clearContent();
    void followContentSize();
    static QCoro::Task<void> runStartChat(QPointer<AvatarPopoverCard> self, ProviderContainer* container, QString peerId,
                                          QString name, bool isAgent);

    QString m_userId;
    AvatarPopoverCta m_cta;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_column = nullptr;
    QString m_key;
    AppButton* m_primary = nullptr;
    QLabel* m_caption = nullptr;
    AppButton* m_viewDetails = nullptr;
    QWidget* m_hideRow = nullptr;
    QString m_name;
    bool m_isAgent = false;
    bool m_starting = false;
    QSize m_shown;
    QSize m_from;
    QSize m_to;
    QVariantAnimation* m_resize = nullptr;
};

}  // namespace ostrel
