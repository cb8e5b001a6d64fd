/*
 * Runs multi-selection in a chat room: it holds the picked row keys, keeps keyboard focus on a
 * tiny helper widget so Escape can end the mode, and starts forwards and deletes. Changes to the
 * selection are announced by changed(), after which barState() gives the figures for the bar.
 * Messages are looked up in the session's timeline when needed, not stored. Forwarding and
 * deletion run as detached coroutines, so they check after waiting that the page, and where needed
 * the controller, still exists.
 */
#include "app/features/chat/presentation/room/selection_controller.h"

#include "app/core/providers/composer_draft_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/logic/send_services.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSet>
#include <QWidget>

namespace ostrel {

namespace {

/// Takes focus while selecting so that Escape arrives here; Escape outside selection mode goes on
/// to the widgets around it.
class SelectionFocusNode final : public QWidget {
public:
    SelectionFocusNode(std::function<bool()> onEscape, QWidget* parent)
        : QWidget(parent), m_onEscape(std::move(onEscape)) {
        setObjectName(QStringLiteral("chat-selection-mode"));
        // Click focus keeps the node out of the Tab order, and the mouse transparency below lets
        // clicks pass through it, so focus arrives by setFocus.
        setFocusPolicy(Qt::ClickFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(1, 1);
        // A child added to a page already on screen stays hidden until shown, and a hidden widget
        // takes no focus.
        show();
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // The callback stands last in the condition, so it runs only for a plain Escape. When it
        // returns false the event is ignored below and travels on to the parent widget.
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && m_onEscape()) {
            event->accept();
            return;
        }
        event->ignore();
    }

private:
    std::function<bool()> m_onEscape;
};

// The keys are copied into the coroutine, so the deletion covers what was selected when it
// started, even if the selection changes while the dialog is open. The controller comes as a
// QPointer because it may be destroyed during either wait.
QCoro::Task<void> deleteSelectedMessages(ProviderContainer* container, PageContext page,
                                         QPointer<RoomSelectionController> selection, QString sessionId,
                                         QStringList keys) {
    const AppLocalizations& texts = activeAppLocalizations();
    const qint64 count = keys.size();
    auto asking = showAppConfirmDialog(page.widget, {.title = texts.chatDeleteMessagesTitle(),
                                                     .message = texts.chatDeleteMessagesConfirm(count),
                                                     .confirmLabel = texts.commonDelete(),
                                                     .destructive = true});
    const bool confirmed = co_await std::move(asking);
    // The container is touched only after this check, since the page may have closed while the
    // dialog was open.
    if (!confirmed || !page.mounted()) co_return;
    auto deleting = container->read(messageProvider(sessionId)).deleteMessages(QSet<QString>(keys.cbegin(), keys.cend()));
    co_await std::move(deleting);
    // Checked again after the second wait. If the page has gone, the deletion has still been
    // requested, but there is no selection to end and no place for the toast.
    if (!page.mounted() || !selection) co_return;
    selection->exitSelection();
    // The texts are fetched anew so the toast follows the language active now. Its count is the
    // number of keys selected at the start.
    showPageSnack(*container, page, activeAppLocalizations().chatDeletedMessagesToast(count), AppSnackType::success);
}

// Follows the same steps as the deletion of a selection up to the delete itself, but leaves
// selection mode alone and shows no toast.
QCoro::Task<void> deleteSingleMessage(ProviderContainer* container, PageContext page, QString sessionId,
                                      QString messageId) {
    const AppLocalizations& texts = activeAppLocalizations();
    auto asking = showAppConfirmDialog(page.widget, {.title = texts.chatDeleteMessageTitle(),
                                                     .message = texts.chatDeleteMessageConfirm(),
                                                     .confirmLabel = texts.commonDelete(),
                                                     .destructive = true});
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !page.mounted()) co_return;
    auto deleting = container->read(messageProvider(sessionId)).deleteMessages({messageId});
    co_await std::move(deleting);
}

}  // namespace

RoomSelectionController::RoomSelectionController(ProviderContainer& container, QString sessionId, QWidget* page,
                                                 std::function<RoomSelectionChat()> chat, Forwarder forwarder)
    : QObject(page),
      m_container(container),
      m_sessionId(std::move(sessionId)),
      m_page(page),
      m_chat(std::move(chat)),
      m_forwarder(std::move(forwarder)),
      m_focusNode(new SelectionFocusNode([this] { return handleEscape(); }, page)) {}

// The focus node is a child of the page, not of this object, and its Escape callback captures
// `this`. It must go together with the controller, or a later key press would call into a
// destroyed object.
RoomSelectionController::~RoomSelectionController() { delete m_focusNode.data(); }

QWidget* RoomSelectionController::focusNode() const { return m_focusNode; }

PageContext RoomSelectionController::pageContext() const { return {m_page, QPointer<QObject>(m_page.data())}; }

void RoomSelectionController::enterSelection(const QString& rowKey) {
    // Away from the composer first, so its keys stop while the bar stands in for it.
    if (QWidget* focused = QApplication::focusWidget();
        focused && m_page && m_page->isAncestorOf(focused) && focused != m_focusNode)
        focused->clearFocus();
    // Entering again while already active starts over with this one row. The state is complete
    // before changed() goes out, so listeners read the new selection.
    m_active = true;
    m_selected.clear();
    m_selected.append(rowKey);
    Q_EMIT changed();
    if (!m_focusNode) return;
    m_focusNode->setFocus(Qt::OtherFocusReason);
    // The rebuild after the change may move focus elsewhere; take it back once it has run.
    postMicrotask(m_focusNode, [this] {
        // Selection may have ended before the microtask runs; taking focus then would steal it
        // from the composer.
        if (m_active && m_page && m_focusNode) m_focusNode->setFocus(Qt::OtherFocusReason);
    });
}

// Adds or removes one row. Removing the last one does not leave the mode: the controller stays
// active with a count of 0 until exitSelection.
void RoomSelectionController::toggleSelected(const QString& rowKey) {
    if (m_selected.contains(rowKey)) {
        m_selected.removeAll(rowKey);
        Q_EMIT changed();
        // Back at or under the limit: the notice may show again when the selection grows past it.
        if (carryableAttachmentCount(selectedMessages()) <= kZipNoticeThreshold) m_zipNoticeShown = false;
        return;
    }
    const QList<Message>& items = m_container.read(messageProvider(m_sessionId)).state().items;
    const auto found =
        std::find_if(items.cbegin(), items.cend(), [&rowKey](const Message& m) { return m.id == rowKey; });
    // Counted before the key is appended, otherwise the attachments of this message would be
    // counted twice. A key not found in the timeline adds 0 but is still selected.
    const int before = carryableAttachmentCount(selectedMessages());
    const int added = found == items.cend() ? 0 : static_cast<int>(carryableAttachmentsOf(*found).size());
    m_selected.append(rowKey);
    Q_EMIT changed();
    // Only growth past the threshold triggers the notice: two below it, a message with three
    // attachments ends one above and shows it. The flag then keeps it from repeating with each
    // further row.
    if (before + added > kZipNoticeThreshold && !m_zipNoticeShown) {
        m_zipNoticeShown = true;
        showPageSnack(m_container, pageContext(), activeAppLocalizations().chatForwardZipNotice(kZipNoticeThreshold),
                      AppSnackType::info);
    }
}

void RoomSelectionController::exitSelection() {
    // Makes a second call harmless: no second changed() is sent, for example when a forward is
    // dispatched after the user has already left the mode.
    if (!m_active) return;
    if (m_focusNode) m_focusNode->clearFocus();
    m_active = false;
    m_selected.clear();
    m_zipNoticeShown = false;
    Q_EMIT changed();
}

// The result tells the focus node whether Escape was used up; false lets the key go on to other
// widgets.
bool RoomSelectionController::handleEscape() {
    if (!m_active) return false;
    exitSelection();
    return true;
}

// Walks the timeline, so the result is in timeline order, not in the order of picking. Keys whose
// message is no longer loaded drop out silently.
QList<Message> RoomSelectionController::selectedMessages() const {
    QList<Message> selected;
    if (m_selected.isEmpty()) return selected;
    const QSet<QString> keys(m_selected.cbegin(), m_selected.cend());
    for (const Message& m : m_container.read(messageProvider(m_sessionId)).state().items)
        if (keys.contains(m.id)) selected.append(m);
    return selected;
}

SelectionBarState RoomSelectionController::barState() const {
    const QList<Message> messages = selectedMessages();
    const auto stickers = *m_container.read(stickerCatalogProvider);
    // The count comes from the keys, while the attachments and the shape come from the messages
    // found, so the count can be the larger when a key has no message in the timeline.
    return {.count = static_cast<int>(m_selected.size()),
            .carryableCount = carryableAttachmentCount(messages),
            .shape = classifyBatchForward(messages, stickers.get())};
}

void RoomSelectionController::forwardSelected() {
    QList<Message> messages = selectedMessages();
    if (messages.isEmpty()) return;
    const RoomSelectionChat chat = m_chat();
    const QString me = *m_container.read(currentUserIdProvider);
    ForwardMessagesOptions options;
    options.isGroup = chat.isGroup;
    // An empty peer id must not count as a match, or a chat without a known peer would pass for
    // the user's own chat whenever the current user id is empty too.
    options.isSelfChat = !chat.isGroup && !chat.peerId.isEmpty() && chat.peerId == me;
    options.peerId = chat.peerId;
    options.sessionName = chat.name;
    // Selection ends only once the forward is on its way: a cancelled picker keeps it.
    options.onDispatched = [self = QPointer<RoomSelectionController>(this)] {
        if (self && self->m_page) self->exitSelection();
    };
    // The messages and options are moved into the forwarder, so later changes to the selection do
    // not affect this forward.
    fireAndForget(m_forwarder(pageContext(), &m_container, std::move(messages), std::move(options)),
                  QStringLiteral("room.forward_selected"));
}

void RoomSelectionController::deleteSelected() {
    if (m_selected.isEmpty()) return;
    fireAndForget(deleteSelectedMessages(&m_container, pageContext(), QPointer<RoomSelectionController>(this), m_sessionId,
                                         m_selected),
                  QStringLiteral("room.delete_selected"));
}

// Takes its message id directly and neither needs nor changes the selection.
void RoomSelectionController::deleteSingle(const QString& messageId) {
    fireAndForget(deleteSingleMessage(&m_container, pageContext(), m_sessionId, messageId),
                  QStringLiteral("room.delete_single"));
}

// No text and text of only whitespace both count as no selection. The provider is written only
// when the answer flips, so extending a selection from one word to two sets nothing.
void RoomSelectionController::onTextSelectionChanged(const std::optional<QString>& selectedText) {
    const bool active = selectedText && !selectedText->trimmed().isEmpty();
    if (*m_container.read(chatTextSelectionActiveProvider(m_sessionId)) != active)
        m_container.set(chatTextSelectionActiveProvider(m_sessionId), active);
}

}  // namespace ostrel
