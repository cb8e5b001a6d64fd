/*
 * Searches within one conversation and lists the matching messages and files under a search field.
 * Typing goes through a debounce into m_query and then to render, which watches the provider for
 * that chat and query and chooses the body: prompt, loading, error, empty or results. showBody
 * swaps the body and records which one is up, and render compares against that record so as not to
 * rebuild what is already shown. A click on a hit sends the chat's location, with the message id,
 * to the router.
 */
#include "app/features/chat/presentation/conversation_search_page.h"

#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_bar_actions.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/search_fields.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat/data/conversation_details.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/logic/chat_display_name.h"
#include "app/features/chat/logic/chat_navigation.h"
#include "app/features/chat/presentation/chat_search_rows.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// Takes a pointer to the palette member instead of a colour, so that each theme change looks the
// colour up in the new palette. The label has no parent until a layout takes it.
QLabel* conversationSearchNote(const QString& text, QColor AppPalette::*role) {
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    followTheme(label, [label, role] {
        label->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().*role);
        label->setPalette(colours);
    });
    return label;
}

/// A hit of the page: a hit row titled with the sender's name in this conversation.
class ConversationHitRow final : public ConsumerWidget {
public:
    // The row is built without a title here, and render supplies it. The sender id joins the chat
    // id in the key because a name can differ from one conversation to another.
    ConversationHitRow(ProviderContainer& container, QString chatId, const MessageHit& hit, bool isFile,
                       const QString& query, std::function<void()> onTap)
        : ConsumerWidget(container), m_key(std::move(chatId), hit.message.senderId) {
        setObjectName((isFile ? QStringLiteral("file-hit-") : QStringLiteral("text-hit-")) + hit.message.id);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_row = new ChatSearchMessageRow(container,
                                         {.timeMs = hit.message.emittedAt,
                                          .isFile = isFile,
                                          .snippet = hit.matchedText,
                                          .query = query,
                                          .iconBackground = &AppPalette::surfaceMuted},
                                         std::move(onTap), this);
        layout->addWidget(m_row);
    }

protected:
    // The name is watched, so a changed nickname updates this title without the list being
    // rebuilt.
    void render() override { m_row->setTitle(*watch(conversationSenderNameProvider(m_key))); }

private:
    QPair<QString, QString> m_key;
    ChatSearchMessageRow* m_row;
};

}  // namespace

// The key is the chat id, then the sender id. Both are strings, so the compiler will not notice if
// they are swapped.
const ProviderFamily<QString, QPair<QString, QString>> conversationSenderNameProvider{
    QStringLiteral("conversationSenderNameProvider"),
    [](Ref& ref, const QPair<QString, QString>& chatAndSender) {
        return effectiveGroupName(watchGroupNickname(ref, chatAndSender.first, chatAndSender.second),
                                  watchFriendDisplay(ref, chatAndSender.second).name);
    },
    ProviderOptions{.autoDispose = true}};

// Builds just the search bar. The body and the back button wait for the first render, and m_body
// being null is what marks that render.
ConversationSearchPage::ConversationSearchPage(ProviderContainer& container, QString chatId, QWidget* parent)
    : ConsumerWidget(container, parent),
      m_chatId(std::move(chatId)),
      m_scheduler(*container.read(schedulerProvider)),
      m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("conversationSearchPage"));
    fillWithPaletteRole(this, &AppPalette::canvas);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("conversationSearchBar"));
    fillWithPaletteRole(bar, &AppPalette::surface);
    bar->setMinimumHeight(44);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* field = new AppBarSearchField(activeAppLocalizations().conversationSearchHint(),
                                        [this](const QString& text) { onTextChanged(text); }, true, nullptr, bar);
    m_field = field->lineEdit();
    row->addWidget(field, 1);
    m_layout->addWidget(bar);
}

ConversationSearchPage::~ConversationSearchPage() = default;

// Searches the whole tree below the body, because the hit rows sit inside other widgets. The list
// is empty before the first render and whenever the body is not a result list.
QList<ChatSearchMessageRow*> ConversationSearchPage::hitRows() const {
    return m_body ? m_body->findChildren<ChatSearchMessageRow*>() : QList<ChatSearchMessageRow*>();
}

void ConversationSearchPage::onTextChanged(const QString& text) {
    // Each change of the text stores a new timer handle in place of the last one. The text is
    // captured by value, so the callback works with what was typed at that moment.
    m_debounce = m_scheduler->singleShot(kDebounce, this, [this, text] {
        const QString q = text.trimmed();
        // The comparison is made after trimming, so going from "cat" to "cat " causes no new
        // render.
        if (q == m_query) return;
        m_query = q;
        renderNow();
    });
}

void ConversationSearchPage::render() {
    if (!m_body) {
        // First render: the page knows by now whether a sheet holds it (the sheet has its own way
        // back).
        const auto lookup = *container().read(desktopModalScopeLookupProvider);
        // The button is added when there is no lookup at all as well as when the lookup finds no
        // sheet around this page.
        if (!(lookup && lookup->of(this))) {
            auto* bar = findChild<QWidget*>(QStringLiteral("conversationSearchBar"));
            auto* back = new AppBackButton(icons::kArrowBackIosNew, nullptr, activeAppLocalizations().commonBack(),
                                           &container(), std::nullopt, bar);
            static_cast<QHBoxLayout*>(bar->layout())->insertWidget(0, back);
        }
    }

    if (m_query.isEmpty()) {
        // Forgetting the results matters when the same query comes back: typing "cat", clearing
        // the field and typing "cat" again could otherwise match the test for unchanged results
        // below and leave the prompt standing.
        m_shownResults.reset();
        if (m_shown != Shown::prompt || !m_body)
            showBody(Shown::prompt, conversationSearchNote(activeAppLocalizations().conversationSearchPrompt(),
                                                           &AppPalette::textTertiary));
        return;
    }

    // Keyed by the query, so the result of an older query never shows for a newer one.
    const AsyncValue<ChatSearchResults> value = watch(conversationSearchProvider(qMakePair(m_chatId, m_query)));
    // Data is tested before the error, so a value that carries both shows its data.
    if (const std::shared_ptr<const ChatSearchResults> data = value.valueOrNull()) {
        // Compares the pointer, not the contents, so another render with the same result object
        // keeps the rows and the scroll position. The query is compared too, because the rows are
        // built with it.
        if (data == m_shownResults && m_shownQuery == m_query) return;
        m_shownResults = data;
        m_shownQuery = m_query;
        if (data->messages.isEmpty() && data->files.isEmpty()) {
            showBody(Shown::empty,
                     new EmptyState(icons::kSearchOff, activeAppLocalizations().conversationSearchEmpty()));
        } else {
            showBody(Shown::results, buildResults(*data));
        }
        return;
    }
    // Needed for the same reason as in the prompt case: after results for "a", a loading view for
    // "b" and a return to "a", a cached result would pass for already shown and the loading view
    // would stay.
    m_shownResults.reset();
    if (value.hasError()) {
        if (m_shown != Shown::error)
            showBody(Shown::error,
                     conversationSearchNote(activeAppLocalizations().commonLoadFailed(), &AppPalette::textSecondary));
        return;
    }
    // Results of the previous query are replaced by the loading view, not kept until the new ones
    // arrive.
    if (m_shown != Shown::loading) showBody(Shown::loading, new AppLoadingView(24));
}

// The old body is deleted at once, which also takes it out of the layout; on the first call it is
// null and the delete does nothing. The new body was already built as the argument, so it must not
// depend on the old one. Its stretch gives it the height left by the search bar.
void ConversationSearchPage::showBody(Shown shown, QWidget* body) {
    delete m_body;
    m_body = body;
    m_shown = shown;
    m_layout->addWidget(body, 1);
}

QWidget* ConversationSearchPage::buildResults(const ChatSearchResults& results) {
    // Plain variables, not a structured binding: the lambdas below capture them.
    const ScrolledRows made = makeScrolledRows();
    QScrollArea* scroll = made.scroll;
    QWidget* list = made.list;
    QVBoxLayout* column = made.rows;
    const AppLocalizations& texts = activeAppLocalizations();
    // A section without hits gets no header either. This lambda captures by reference because it
    // runs just within this method, while the click handler copies `hit`, since it outlives both
    // the loop and `results`.
    const auto addSection = [&](const QString& title, const QList<MessageHit>& hits, bool isFile) {
        if (hits.isEmpty()) return;
        column->addWidget(new ChatSearchSectionHeader(title));
        for (const MessageHit& hit : hits)
            column->addWidget(
                new ConversationHitRow(container(), m_chatId, hit, isFile, m_query, [this, hit] { openHit(hit); }));
    };
    addSection(texts.chatSearchSectionText(), results.messages, false);
    addSection(texts.chatSearchSectionFiles(), results.files, true);
    column->addSpacing(16);
    column->addStretch(1);
    // Done last, when the list has its layout and rows, because the scroll area expects a widget
    // whose layout is already in place.
    scroll->setWidget(list);
    return scroll;
}

// Reads the providers once instead of watching them, as a click needs just their current values. A
// chat missing from the list still opens: it gets the default name, and the location is built from
// m_chatId with an empty `chat`.
void ConversationSearchPage::openHit(const MessageHit& hit) {
    const std::optional<Chat> chat = container().read(chatListProvider).state().row(m_chatId);
    const AppLocalizations& texts = activeAppLocalizations();
    const QString name = chat ? chatDisplayName(*chat, texts) : texts.chatDefaultSessionName();
    const QString location =
        chatRoomLocationForChat(chat, m_chatId, *container().read(currentUserIdProvider), hit.message.id, name);
    // Without a router the click does nothing.
    if (const std::shared_ptr<AppRouter> router = *container().read(appRouterProvider)) router->push(location);
}

}  // namespace ostrel
