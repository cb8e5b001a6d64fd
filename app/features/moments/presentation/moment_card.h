#pragma once

// One moment of the feed: the author's row, the text, the attachments, the heart and comment
// pills, and the comments with their composer. A card is reused for other moments as the list
// scrolls; binding a moment rebuilds only what differs.
#include "app/features/moments/data/moment_item.h"
#include "app/framework/state/provider.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QAbstractButton>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace ostrel {

class CircularProgressIndicator;
class ElidedLabel;
class MomentFileList;
class MomentImageGrid;
class UnifiedAvatar;

/// A rounded pill with an icon and a count; the heart's icon is drawn filled or as an outline.
class MomentPill final : public QAbstractButton {
    Q_OBJECT

public:
    enum class Icon { heart, comment };
    MomentPill(Icon icon, QWidget* parent = nullptr);
    void setState(bool active, int count);
    bool active() const { return m_active; }
    int count() const { return m_count; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Icon m_icon;
    bool m_active = false;
    int m_count = 0;
};

class CommentsSectionDesktop final : public ConsumerWidget {
    Q_OBJECT

public:
    CommentsSectionDesktop(ProviderContainer& container, QWidget* parent = nullptr);

    /// Shows the moment's comments; a composer open for another moment closes.
    void setMoment(const MomentItem& moment, const QString& myUserId);
    /// Opens the composer, replying to `commentId` when given.
    void openComposer(const std::optional<QString>& commentId = std::nullopt, const QString& name = {});
    void closeComposer();
    bool composerOpen() const { return m_composer != nullptr; }
    QPlainTextEdit* field() const { return m_field; }
    QAbstractButton* sendButton() const { return m_send; }
    const std::optional<QString>& replyTarget() const { return m_replyTo; }
    /// The comment rows in order.
    QList<QLabel*> rows() const { return m_rows; }
    /// Whether the signed-in user may delete the comment at `index`.
    bool canDelete(int index) const;
    /// The row menu of comment `index`; nothing when it offers nothing.
    void openRowMenu(int index, QPointF globalPosition);
    /// Sends the trimmed text, once.
    void send();

    template <ProviderLike P>
    typename P::Value watchForNames(const P& provider) {
        return watch(provider);
    }

Q_SIGNALS:
    /// Rows or the composer came or went: the card's height changed.
    void contentChanged();

protected:
    void render() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildRows();
    void buildComposer();
    void updateComposerState();
    void fitField();
    void closeIfIdle();

    MomentItem m_moment;
    QString m_myUserId;
    QVBoxLayout* m_layout;
    QList<QLabel*> m_rows;
    QWidget* m_composer = nullptr;
    QWidget* m_replyChip = nullptr;
    QLabel* m_replyLabel = nullptr;
    QPlainTextEdit* m_field = nullptr;
    QAbstractButton* m_send = nullptr;
    CircularProgressIndicator* m_sendSpinner = nullptr;
    std::optional<QString> m_replyTo;
    QString m_replyName;
    bool m_sending = false;
};

/// Opens the author's card at a click on a moment's avatar (global position, author id). The
/// contacts feature builds it and the application entry installs it; empty, the avatar only shows.
using MomentAvatarTap = std::function<void(QWidget* context, QPoint globalPosition, const QString& authorId)>;
extern const Provider<MomentAvatarTap> momentAvatarTapProvider;

class MomentCardDesktop final : public ConsumerWidget {
    Q_OBJECT

public:
    MomentCardDesktop(ProviderContainer& container, QWidget* parent = nullptr);

    void setMoment(const MomentItem& moment, const QString& myUserId);
    const MomentItem& moment() const { return m_moment; }
    bool isOwn() const { return !m_myUserId.isEmpty() && m_moment.authorId == m_myUserId; }

    MomentPill* heartPill() const { return m_heart; }
    MomentPill* commentPill() const { return m_commentPill; }
    /// Only on the user's own moments.
    QAbstractButton* moreButton() const { return m_more; }
    CommentsSectionDesktop* comments() const { return m_comments; }
    MomentImageGrid* imageGrid() const { return m_images; }
    MomentFileList* fileList() const { return m_files; }
    UnifiedAvatar* avatar() const { return m_avatar; }
    ElidedLabel* nameLabel() const { return m_name; }
    /// The card's menu: Delete on the user's own moment, else the hide menu.
    void openMenu(QPointF globalPosition);
    /// A click on the author's avatar at `globalPosition`.
    void avatarClicked(QPoint globalPosition);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    template <ProviderLike P>
    typename P::Value watchForNames(const P& provider) {
        return watch(provider);
    }

protected:
    void render() override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildBody();
    void confirmDelete();

    MomentItem m_moment;
    QString m_myUserId;
    bool m_built = false;
    QVBoxLayout* m_layout;
    QWidget* m_header = nullptr;
    QHBoxLayout* m_headerRow = nullptr;
    UnifiedAvatar* m_avatar = nullptr;
    QString m_avatarKey;
    ElidedLabel* m_name = nullptr;
    QLabel* m_agentBadge = nullptr;
    ElidedLabel* m_time = nullptr;
    QAbstractButton* m_more = nullptr;
    QWidget* m_body = nullptr;
    MomentImageGrid* m_images = nullptr;
    MomentFileList* m_files = nullptr;
    MomentPill* m_heart = nullptr;
    MomentPill* m_commentPill = nullptr;
    CommentsSectionDesktop* m_comments = nullptr;
};

}  // namespace ostrel
