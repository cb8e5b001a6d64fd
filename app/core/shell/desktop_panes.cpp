/*
 * Lays out a resizable list column beside a detail pane and fills that pane with the selected chat
 * or a placeholder. A drag on the handle changes only the shared width notifier; the split listens
 * to it and places its children again, so a change from elsewhere moves them the same way. The
 * chat pane watches the selection and swaps its single child when the chat id changes. Neither the
 * split nor the chat pane uses a layout for its direct children, so both set the geometry again in
 * resizeEvent().
 */
#include "app/core/shell/desktop_panes.h"

#include "app/core/shell/desktop_layout_prefs.h"
#include "app/core/shell/desktop_selection.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/resize_handles.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ostrel {

namespace {

/// The chat page of a selection in the detail pane.
QWidget* createSelectedChatPage(ProviderContainer& container, const ChatSelection& selection) {
    return new ChatRoomPage(container, ChatRoomArgs::of(selection, true));
}

}  // namespace

ListDetailSplit::ListDetailSplit(ProviderContainer& container, const QString& title, const QList<QWidget*>& trailing,
                                 QWidget* detail, QWidget* parent)
    : QWidget(parent), m_container(container), m_detail(detail) {
    setObjectName(QStringLiteral("listDetailSplit"));
    m_list = new QWidget(this);
    m_list->setObjectName(QStringLiteral("listColumn"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    m_header = new DesktopColumnHeader(title, trailing, m_list);
    m_listLayout->addWidget(m_header);

    m_detail->setParent(this);
    m_handle = new VerticalResizeHandle(
        [this](qreal delta) {
            if (m_container.isDisposed()) return;
            // The distance is summed from the width at the start of the drag, without clamping.
            // From 460, +50 asks for 510 and gives 480; then -20 asks for 490 and still gives 480.
            // The column thus moves again only once the pointer is back at its edge.
            m_dragDelta += delta;
            m_container.read(desktopChatListWidthProvider).set(m_dragStart + m_dragDelta);
        },
        [this] {
            if (m_container.isDisposed()) return;
            // Each drag needs a fresh base and a zero sum, or the distance of the previous drag
            // would be added to the new one.
            m_dragStart = m_container.read(desktopChatListWidthProvider).state();
            m_dragDelta = 0;
        },
        this);
    m_handle->setObjectName(QStringLiteral("chatListResizeHandle"));
    // Listens for the width itself, since a change of it alone sends no resize event to the split.
    m_width = m_container.listen(desktopChatListWidthProvider, [this](DesktopChatListWidth&) { place(); });
    place();
}

void ListDetailSplit::setTitle(const QString& title) { m_header->setTitle(title); }

void ListDetailSplit::setListPage(QWidget* page) {
    if (!page) return;
    // The stretch of 1 gives the page the height left under the header, which has none.
    m_listLayout->addWidget(page, 1);
    page->show();
}

void ListDetailSplit::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

// Sets all three children from the notifier's width and the current size, so it can be called at
// any time after the constructor has created them. With 320 for the list, a 700 wide split leaves
// 380 for the detail; a 300 wide one leaves 0, not -20.
void ListDetailSplit::place() {
    if (m_container.isDisposed()) return;
    const int listWidth = qRound(m_container.read(desktopChatListWidthProvider).state());
    m_list->setGeometry(0, 0, listWidth, height());
    // The detail pane is clipped to what is left, however narrow the window is.
    m_detail->setGeometry(listWidth, 0, qMax(0, width() - listWidth), height());
    // The handle takes no room of its own: it covers the first 14 pixels of the detail pane. It
    // must be raised, or the pane could cover it and take its mouse events.
    m_handle->setGeometry(listWidth, 0, kHandleWidth, height());
    m_handle->raise();
}

DetailPanePlaceholder::DetailPanePlaceholder(const QString& text, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("detailPanePlaceholder"));
    setAutoFillBackground(true);
    m_label = new QLabel(text, this);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, &DetailPanePlaceholder::applyTheme);
    applyTheme();
}

void DetailPanePlaceholder::applyTheme() {
    const AppPalette palette = ThemeContext::instance().palette();
    // `this->` is needed because the local `palette` holds the theme's colours and hides the
    // widget's method of that name.
    QPalette colours = this->palette();
    colours.setColor(QPalette::Window, palette.desktopPane);
    setPalette(colours);
    QPalette text = m_label->palette();
    text.setColor(QPalette::WindowText, palette.textSecondary);
    m_label->setPalette(text);
    m_label->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
}

ChatDetailPane::ChatDetailPane(ProviderContainer& container, QWidget* parent) : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("chatDetailPane"));
    // Draws the first content from this class's own constructor; during the base's constructor a
    // virtual call would not reach this render().
    renderNow();
}

void ChatDetailPane::render() {
    const ChatSelectionRef selection = *watch(selectedChatProvider);
    if (!selection) {
        // A current widget with an empty session id means the placeholder is already up, so it is
        // kept. On the first run there is no widget yet and one is made.
        if (m_current && m_sessionId.isEmpty()) return;
        m_sessionId.clear();
        showContent(new DetailPanePlaceholder(activeAppLocalizations().chatDetailEmptyPlaceholder()));
        return;
    }
    // Another chat gets a page of its own; the same chat keeps its page and what it holds, and
    // takes the new selection's draft and message to show.
    if (m_current && m_sessionId == selection->sessionId) {
        if (auto* room = qobject_cast<ChatRoomPage*>(m_current.data())) room->reopen(selection->draft, selection->initialMessageId);
        return;
    }
    // Recorded before the page is built, so the next run with the same id reopens this page
    // instead of replacing it.
    m_sessionId = selection->sessionId;
    showContent(createSelectedChatPage(container(), *selection));
}

// Takes over `widget` as a child and retires the previous one. The old page is hidden at once but
// lives until the event loop deletes it, so both exist for a short time.
void ChatDetailPane::showContent(QWidget* widget) {
    if (m_current) {
        // The old page may be in the middle of the handler that changed the selection.
        m_current->hide();
        m_current->deleteLater();
    }
    widget->setParent(this);
    // The pane has no layout, so the new widget gets the full area here and does not wait for the
    // next resize.
    widget->setGeometry(rect());
    widget->show();
    m_current = widget;
}

void ChatDetailPane::resizeEvent(QResizeEvent* event) {
    ConsumerWidget::resizeEvent(event);
    if (m_current) m_current->setGeometry(rect());
}

}  // namespace ostrel
