#pragma once

// The caption typed in an attachment confirm dialog, ready for sending.
#include "app/core/network/ws/fragment/fragment.h"

#include <QList>
#include <optional>

namespace ostrel {

struct CaptionContent {
    QList<Fragment> fragments;
    QList<MentionFragment> mentions;

    bool isNotEmpty() const { return !fragments.isEmpty(); }

    /// A plain caption: the trimmed text as one fragment, or empty.
    static CaptionContent text(const std::optional<QString>& text);
    /// Composed content with mentions; trailing blank text fragments are dropped.
    static CaptionContent composed(const QList<Fragment>& fragments, const QList<MentionFragment>& mentions);

    friend bool operator==(const CaptionContent&, const CaptionContent&) = default;
};

}  // namespace ostrel
