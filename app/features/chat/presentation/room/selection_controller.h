#pragma once

// The chat room's multi-selection: which messages are selected, the bar that replaces the
// composer meanwhile, forwarding and deleting them together, deleting one message from its menu,
// and whether transcript text is selected. The room page owns one and rebuilds its rows and bar
// when it reports a change.
#include "app/core/models/message.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/features/chat/logic/forward_operations.h"
#include "app/features/chat/presentation/room/selection_bar.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProviderContainer;

/// What the selection needs to know of the open chat when it forwards.
struct RoomSelectionChat {
    QString name;
    /// Empty for a group.
    QString peerId;
    bool isGroup = false;
};

class RoomSelectionController final : public QObject {
    Q_OBJECT
public:
    using Forwarder = std::function<QCoro::Task<bool>(PageContext page, ProviderContainer* container,
                                                      QList<Message> messages, ForwardMessagesOptions options)>;

    /// More carryable attachments than this are packed into one archive, which a notice says once.
    static constexpr int kZipNoticeThreshold = batchForwardZipThreshold;

    /// `page` is the room page: dialogs and snacks attach to it, and waits end when it is gone.
    /// `chat` is read when a forward starts.
    RoomSelectionController(ProviderContainer& container, QString sessionId, QWidget* page,
                            std::function<RoomSelectionChat()> chat, Forwarder forwarder = &forwardMessages);
    ~RoomSelectionController() override;

    bool active() const { return m_active; }
    /// The selected row keys in the order they were selected.
    const QStringList& selectedKeys() const { return m_selected; }
    bool isSelected(const QString& rowKey) const { return m_selected.contains(rowKey); }
    /// Holds keyboard focus while selecting, so Escape reaches the selection; Tab passes it by.
    QWidget* focusNode() const;

    /// Starts selection with `rowKey` selected (the message menu's "select").
    void enterSelection(const QString& rowKey);
    /// A click on a selection row.
    void toggleSelected(const QString& rowKey);
    /// Cancel, Escape, a dispatched forward or a completed multi-delete.
    void exitSelection();
    /// Leaves selection on Escape; false (the key is left to others) outside selection mode.
    bool handleEscape();

    /// The selected messages in timeline order, oldest first.
    QList<Message> selectedMessages() const;
    /// What the selection bar shows now.
    SelectionBarState barState() const;

    void forwardSelected();
    /// After a confirmation: deletes the selected messages and says how many went.
    void deleteSelected();
    /// After a confirmation: deletes one message (the message menu's "delete").
    void deleteSingle(const QString& messageId);

    /// The transcript's selected text changed; publishes whether any non-blank text is selected.
    void onTextSelectionChanged(const std::optional<QString>& selectedText);

Q_SIGNALS:
    /// The mode or the selected set changed.
    void changed();

private:
    PageContext pageContext() const;

    ProviderContainer& m_container;
    QString m_sessionId;
    QPointer<QWidget> m_page;
    std::function<RoomSelectionChat()> m_chat;
    Forwarder m_forwarder;
    bool m_active = false;
    QStringList m_selected;
    bool m_zipNoticeShown = false;
    QPointer<QWidget> m_focusNode;
};

}  // namespace ostrel
