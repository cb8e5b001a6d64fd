#pragma once

#include <QString>
#include <optional>

namespace ostrel {

/// Cleans a name chosen by a person (nickname, title, remark) as it enters a record from outside:
/// drops lone surrogates, control characters and invisible direction or width marks, keeps at most
/// 64 grapheme clusters (a cluster longer than 16 UTF-16 code units keeps its first 16 code
/// points), and trims white space at both ends.
QString sanitizeDisplayName(const QString& text);

/// Absent stays absent; anything else as sanitizeDisplayName.
std::optional<QString> sanitizeDisplayNameOrNull(const std::optional<QString>& text);

/// `text` without lone surrogates, control characters and the invisible marks that reorder or hide
/// what is shown (direction overrides, embeddings, isolates, zero-width space, byte-order mark): a
/// peer's "invoice\u202Efdp.sh" would otherwise read "invoicehs.pdf" on screen and on disk.
QString withoutInvisibleControls(const QString& text);

}  // namespace ostrel
