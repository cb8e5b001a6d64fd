#pragma once

// The quoted message above a reply's text (sender name and one-line preview), and above the
// composer for the reply being drafted, with its close button.
#include "app/core/models/message.h"
#include "app/core/models/reply_ref.h"
#include "app/framework/state/provider.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPair>
#include <QString>
#include <functional>
#include <optional>

namespace ostrel {

class AnnexCardFrame;
class ElidedLabel;

/// The group nickname of a sender (second) in a chat (first), trimmed; empty without one.
extern const ProviderFamily<QString, QPair<QString, QString>> replyGroupNicknameProvider;
/// The first loaded message of a chat (first) with an id (second) in that chat's timeline; none
/// while it is not loaded. A quote re-renders only when that message changes.
extern const ProviderFamily<std::optional<Message>, QPair<QString, QString>> replyQuotedMessageProvider;

class ReplyQuoteBlock : public ConsumerWidget {
    Q_OBJECT
public:
    /// `chatId` is empty in the composer: the block then looks nothing up in a chat. `onClose`
    /// shows the close button; `onTap` makes the block clickable.
    ReplyQuoteBlock(ProviderContainer& container, ReplyRef reply, std::function<void()> onClose = {},
                    std::function<void()> onTap = {}, QString chatId = {}, QWidget* parent = nullptr);

    /// The name shown; empty when none is known.
    QString shownName() const { return m_name; }
    /// The preview line as drawn ("[Empty]" for an empty quote).
    QString shownPreview() const { return m_preview; }
    /// The block itself, hovered or not.
    AnnexCardFrame* frame() const { return m_frame; }

protected:
    void render() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    friend struct ReplyQuoteWatcher;
    AnnexCardFrame* blockFor(bool hovered);

    ReplyRef m_reply;
    std::function<void()> m_onClose;
    std::function<void()> m_onTap;
    QString m_chatId;
    QString m_name;
    QString m_preview;
    AnnexCardFrame* m_frame = nullptr;
    ElidedLabel* m_nameLabel = nullptr;
    ElidedLabel* m_previewLabel = nullptr;
};

}  // namespace ostrel
