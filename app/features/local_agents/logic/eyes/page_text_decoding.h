#pragma once

// Turns the bytes of a fetched page into text. Pages in the common legacy charsets (GBK, Big5,
// Shift_JIS, EUC-KR, ...) are decoded with ICU by the charset the server or the page names, so a
// model reads their words instead of Latin-1 noise.
#include <QByteArray>
#include <QString>

namespace ostrel {

/// The type/subtype of a Content-Type value, lower-cased; "application/octet-stream" when empty.
QString pageMimeType(const QByteArray& contentType);

/// The body as text. The charset named by `contentType`, or when it names none a `<meta>` charset
/// in the first 1,024 bytes, picks the decoder: Latin-1 for "iso-8859-1" and "latin1", ICU for
/// other charsets it knows. Otherwise strict UTF-8, and Latin-1 for a body that is not valid
/// UTF-8. A `truncated` body may end inside a character; that tail is dropped.
QString decodePageBody(QByteArray body, const QByteArray& contentType, bool truncated);

}  // namespace ostrel
