#pragma once

// The strip above a group's transcript that shows its announcements one at a time, 4 seconds
// each, until the user hides the current announcement revision. Nothing (zero height) while the
// group has no announcements or the current revision was hidden.
#include "app/features/chat/data/group_announcement.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <functional>

class QAbstractButton;
class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace ostrel {

class ElidedLabel;

class GroupAnnouncementBanner final : public ConsumerWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDwell{4000};
    static constexpr int kSwitchMs = 400;

    /// `onTap` opens the announcements; `onDismiss` records the current revision as hidden.
    GroupAnnouncementBanner(ProviderContainer& container, QString chatId, std::function<void()> onTap,
                            std::function<void()> onDismiss, QWidget* parent = nullptr);
    ~GroupAnnouncementBanner() override;

    /// Whether the strip shows (else it takes no room).
    bool showing() const { return m_showing; }
    int index() const { return m_index; }
    /// The id and the plain text of the announcement shown.
    QString shownId() const { return m_shownId; }
    QString shownText() const;
    /// Whether the dwell timer is waiting (more than one announcement).
    bool rotating() const { return m_dwell.isActive(); }
    QVariantAnimation* switchAnimation() const { return m_switch; }
    QAbstractButton* hideControl() const { return m_hide; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void render() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void maybeStart(int count);
    void advance();
    void present(const GroupAnnouncement& announcement, bool animate);
    void placeTexts(qreal progress);

    QString m_chatId;
    std::function<void()> m_onTap;
    std::function<void()> m_onDismiss;
    QWidget* m_strip;
    QWidget* m_textBox;
    ElidedLabel* m_incoming;
    ElidedLabel* m_outgoing;
    QGraphicsOpacityEffect* m_incomingFade;
    QGraphicsOpacityEffect* m_outgoingFade;
    QAbstractButton* m_hide;
    QVariantAnimation* m_switch;
    TimerHandle m_dwell;
    /// The dwell timer has run at least once: it starts again only from advance().
    bool m_started = false;
    bool m_showing = false;
    int m_index = 0;
    QString m_shownId;
};

/// The banner as a group's chat room shows it: a tap opens the announcements over `room`, and
/// hiding records the revision of the details loaded now.
GroupAnnouncementBanner* makeRoomAnnouncementBanner(ProviderContainer& container, const QString& chatId, QWidget* room);

}  // namespace ostrel
