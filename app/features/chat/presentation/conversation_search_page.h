#pragma once

// Searching the messages and files of one conversation. The search starts once typing has paused
// for 300 ms and only when the trimmed text changed; clicking a hit opens the conversation at
// that message.
#include "app/features/chat/logic/chat_search.h"
#include "app/framework/state/provider.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPair>
#include <QPointer>

class QLineEdit;
class QVBoxLayout;

namespace ostrel {

class ChatSearchMessageRow;

/// The name a sender goes by in a conversation: the group nickname there, else the user's remark
/// for a friend, else the profile name.
/// Keyed by (chat id, sender id).
extern const ProviderFamily<QString, QPair<QString, QString>> conversationSenderNameProvider;

class ConversationSearchPage final : public ConsumerWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDebounce{300};

    ConversationSearchPage(ProviderContainer& container, QString chatId, QWidget* parent = nullptr);
    ~ConversationSearchPage() override;

    QLineEdit* searchField() const { return m_field; }
    /// The query in force: what the last search was started for ("" before any).
    const QString& query() const { return m_query; }
    /// What the body shows, for tests.
    enum class Shown { prompt, loading, error, empty, results };
    Shown shown() const { return m_shown; }
    QWidget* body() const { return m_body; }
    QList<ChatSearchMessageRow*> hitRows() const;

protected:
    void render() override;

private:
    void onTextChanged(const QString& text);
    void showBody(Shown shown, QWidget* body);
    QWidget* buildResults(const ChatSearchResults& results);
    void openHit(const MessageHit& hit);

    QString m_chatId;
    std::shared_ptr<Scheduler> m_scheduler;
    QVBoxLayout* m_layout;
    QLineEdit* m_field = nullptr;
    ScopedTimer m_debounce;
    QString m_query;
    Shown m_shown = Shown::prompt;
    QPointer<QWidget> m_body;
    std::shared_ptr<const ChatSearchResults> m_shownResults;
    QString m_shownQuery;
};

}  // namespace ostrel
