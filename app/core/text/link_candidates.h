#pragma once

// Web addresses written inside running text, as a reader would delimit them.
#include <QString>
#include <functional>
#include <optional>

namespace ostrel {

/// The first http(s) address in `text` that `accept` takes. Sentence punctuation directly after an
/// address (Latin or CJK: "。", "）", "」" and the like) is not part of it.
std::optional<QString> firstLinkCandidate(const QString& text, const std::function<bool(const QString&)>& accept);

}  // namespace ostrel
