#pragma once

// A group's announcements: Markdown cards with their authors, read-only for members, with posting,
// editing and deleting for the owner and administrators. It lives in the desktop modal sheet; the
// editor is a sub-page of the same sheet.
#include "app/core/services/shell/page_navigator.h"
#include "app/features/chat/data/group_announcement.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace ostrel {

/// Pushes the page as a sub-page of `page`'s sheet (a sheet of its own outside one), titled
/// "Announcements"; completes when it has been popped.
QCoro::Task<void> openGroupAnnouncementPage(ProviderContainer& container, PageContext page, QString chatId);

/// Whether the signed-in user may post, edit and delete: owner or admin by the loaded details.
bool canManageGroupAnnouncements(ProviderContainer& container, const QString& chatId);

/// One announcement: the author's avatar, name and time, the "more" control for managers, and
/// the content as Markdown.
class GroupAnnouncementCard final : public ConsumerWidget {
    Q_OBJECT

public:
    GroupAnnouncementCard(ProviderContainer& container, GroupAnnouncement announcement, bool canManage,
                          std::function<void()> onEdit, std::function<void()> onDelete, QWidget* parent = nullptr);

    const GroupAnnouncement& announcement() const { return m_announcement; }
    /// Null for a read-only card.
    QWidget* moreControl() const { return m_more; }
    /// The author's name as shown.
    QString authorName() const { return m_authorName; }
    /// Opens the manage menu at `globalPosition`; nothing on a read-only card.
    void openMenu(QPointF globalPosition);

protected:
    void render() override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Watching;

    GroupAnnouncement m_announcement;
    bool m_canManage;
    std::function<void()> m_onEdit;
    std::function<void()> m_onDelete;
    QPointer<QWidget> m_header;
    QPointer<QWidget> m_more;
    QString m_authorName;
    QString m_shownKey;
};

class GroupAnnouncementPage final : public ConsumerWidget {
    Q_OBJECT

public:
    GroupAnnouncementPage(ProviderContainer& container, QString chatId, QWidget* parent = nullptr);

    bool canManage() const { return m_canManage; }
    QList<GroupAnnouncementCard*> cards() const;
    /// The empty state, while the list is empty.
    QWidget* emptyState() const;
    /// The add action: in the sheet's title bar, or the page's own app bar; null for members.
    QWidget* addAction() const { return m_addAction; }

    /// Opens the editor for a new announcement, or for `existing`.
    void openEditor(std::optional<GroupAnnouncement> existing);
    void confirmDelete(const GroupAnnouncement& announcement);

protected:
    void render() override;

private:
    friend class GroupAnnouncementActions;

    PageContext pageContext() { return PageContext{this, QPointer<QObject>(this)}; }
    void placeActions();

    QString m_chatId;
    QVBoxLayout* m_layout;
    bool m_chromeDecided = false;
    bool m_inSheet = false;
    bool m_canManage = false;
    std::optional<bool> m_actionsFor;
    QPointer<QWidget> m_appBar;
    QPointer<QWidget> m_addAction;
    QWidget* m_body = nullptr;
    enum class Shown { none, loading, error, list };
    Shown m_shown = Shown::none;
    std::shared_ptr<const QList<GroupAnnouncement>> m_shownList;
    bool m_shownManage = false;
};

}  // namespace ostrel
