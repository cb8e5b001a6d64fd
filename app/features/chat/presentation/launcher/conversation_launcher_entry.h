#pragma once

// The chat room's "more" button as the launcher's entry: the apps mark on the button (whether the
// agent peer has Glimlet apps, whether the launcher shows, the pointer over it), and what a press
// does: refresh what the launcher will list, then open it under the button.
#include "app/framework/widgets/consumer_widget.h"
#include "app/framework/widgets/pointer.h"

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AppBarActionIcon;
class ConversationAppsMark;

struct ConversationLauncherEntryArgs {
    QString chatId;
    QString name;
    bool isGroup = false;
    /// The peer of the direct chat is an agent, as the chat was opened.
    bool isAgent = false;
    /// Empty for a group, and for a direct chat whose peer is not known.
    QString peerId;
    /// Shows a message in the room (the files page's "locate").
    std::function<void(const QString& messageId)> onLocateMessage;
};

class ConversationLauncherEntry final : public ConsumerWidget {
    Q_OBJECT
public:
    /// Takes the place of `button`'s icon when the chat is a group or has a peer; otherwise the
    /// button keeps its plain glyph and a press only says there is no contact yet.
    ConversationLauncherEntry(ProviderContainer& container, ConversationLauncherEntryArgs args, AppBarActionIcon* button);

    /// The button's press.
    QCoro::Task<void> open();

    bool launcherOpen() const { return m_open; }
    ConversationAppsMark* mark() const { return m_mark; }

protected:
    void render() override;

private:
    bool peerHasGlimlet();
    void setOpen(bool open);

    ConversationLauncherEntryArgs m_args;
    AppBarActionIcon* m_button;
    ConversationAppsMark* m_mark;
    bool m_open = false;
    /// The button's hover, drawn by the mark.
    std::optional<pointer::HoverWatcher> m_buttonHover;
};

}  // namespace ostrel
