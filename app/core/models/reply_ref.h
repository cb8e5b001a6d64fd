#pragma once

#include "app/core/network/ws/fragment/fragment.h"
#include "app/framework/json/json_fwd.h"

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

/// The quoted message of a reply: exactly the four values copied from the quoted message.
struct ReplyRef {
    QString replyToMsgId;
    std::optional<QString> senderId;
    std::optional<QString> senderNickName;
    QList<Fragment> fragments;

    /// Throws FormatException without a string "reply_to_msg_id" (or for a malformed quoted
    /// fragment); a missing "reply_preview" gives no sender, nickname or fragments.
    static ReplyRef fromJson(const Json& json);
    /// {"reply_to_msg_id", "reply_preview": {"id"?, "nick_name"?, "fragments"}}.
    Json toJson() const;

    friend bool operator==(const ReplyRef&, const ReplyRef&) = default;
};

}  // namespace ostrel
