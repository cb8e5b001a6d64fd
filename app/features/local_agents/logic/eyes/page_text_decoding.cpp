/*
 * Picks a decoder for a page's bytes and produces text even when the charset label is unknown. The
 * charset comes from the Content-Type value first and from a meta tag second; Latin-1 and UTF-8
 * are handled by Qt and other names go to ICU. If ICU cannot deliver, the body falls back to
 * UTF-8, and from there to Latin-1, which accepts every byte.
 */
#include "app/features/local_agents/logic/eyes/page_text_decoding.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <unicode/ucnv.h>

#include <memory>
#include <optional>

namespace ostrel {

namespace {

constexpr qsizetype kMetaCharsetWindow = 1024;

// Starts at the second part because the first is the media type. For `text/html; Charset="GBK"` it
// returns "gbk"; without a charset parameter it returns an empty array.
QByteArray contentTypeCharset(const QByteArray& contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        const qsizetype equals = part.indexOf('=');
        if (equals <= 0 || part.left(equals).trimmed().toLower() != "charset") continue;
        QByteArray value = part.mid(equals + 1).trimmed();
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        return value.trimmed().toLower();
    }
    return {};
}

/// `<meta charset="x">` and `<meta http-equiv="Content-Type" content="text/html; charset=x">`.
QByteArray pageMetaCharset(const QByteArray& body) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(<meta[^>]*?charset\s*=\s*["']?\s*([A-Za-z0-9._:\-]+))"),
        QRegularExpression::CaseInsensitiveOption);
    // Latin-1 maps each byte to one character, so the search works before the real charset is
    // known.
    const QString head = QString::fromLatin1(body.left(kMetaCharsetWindow));
    const QRegularExpressionMatch match = pattern.match(head);
    if (!match.hasMatch()) return {};
    return match.captured(1).toLatin1().toLower();
}

/// Drops a UTF-8 sequence that a cut left unfinished at the end.
void dropUnfinishedUtf8Tail(QByteArray& bytes) {
    // Steps back over continuation bytes to the lead byte, at most four bytes from the end. For a
    // tail of E2 82 the lead E2 needs three bytes and has two, so both go. An empty body, or one
    // with no lead byte in reach, is left as it is.
    qsizetype lead = bytes.size() - 1;
    const qsizetype lowest = std::max<qsizetype>(0, bytes.size() - 4);
    while (lead >= lowest && (uchar(bytes[lead]) & 0xC0) == 0x80) --lead;
    if (lead < lowest) return;
    const uchar first = uchar(bytes[lead]);
    const qsizetype need = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    if (bytes.size() - lead < need) bytes.truncate(lead);
}

QString decodeUtf8OrLatin1Page(QByteArray bytes, bool truncated) {
    // Must come before decoding: the stateless decoder reports an incomplete last character as an
    // error, which would turn the whole page into Latin-1.
    if (truncated) dropUnfinishedUtf8Tail(bytes);
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // Meaningful only now, because the conversion runs when the decoder's result is assigned to
    // the string.
    if (decoder.hasError()) return QString::fromLatin1(bytes);
    return text;
}

struct IcuPageConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// Gives nothing when ICU does not know the charset or the conversion fails. The charset must not
// be empty, as ICU would then open its default converter.
std::optional<QString> decodePageWithIcu(const QByteArray& bytes, const QByteArray& charset) {
    // Pages labelled gb2312 are in practice GBK, as browsers read them.
    const QByteArray name = charset == "gb2312" || charset == "x-gbk" ? QByteArrayLiteral("gbk") : charset;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, IcuPageConverterCloser> converter(ucnv_open(name.constData(), &status));
    if (U_FAILURE(status) || !converter) return std::nullopt;
    if (bytes.isEmpty()) return QString();
    // At most one UTF-16 unit per byte for the CJK encodings; two for the odd four-byte one.
    QString text(bytes.size() * 2 + 2, Qt::Uninitialized);
    status = U_ZERO_ERROR;
    // Malformed bytes do not fail here: ICU's default handling puts a replacement character in
    // their place, also for a character cut off at the end.
    const int32_t length = ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(text.data()), int32_t(text.size()),
                                         bytes.constData(), int32_t(bytes.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    text.truncate(length);
    return text;
}

}  // namespace

QString pageMimeType(const QByteArray& contentType) {
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    if (type.isEmpty()) return QStringLiteral("application/octet-stream");
    return QString::fromLatin1(type);
}

QString decodePageBody(QByteArray body, const QByteArray& contentType, bool truncated) {
    QByteArray charset = contentTypeCharset(contentType);
    if (charset.isEmpty()) {
        charset = pageMetaCharset(body);
        // A tag that could be read as ASCII was not written in UTF-16, whatever it claims.
        if (charset.startsWith("utf-16")) charset.clear();
    }
    if (charset == "iso-8859-1" || charset == "latin1") return QString::fromLatin1(body);
    if (charset.isEmpty() || charset == "utf-8" || charset == "utf8") return decodeUtf8OrLatin1Page(std::move(body), truncated);
    // The body is only lent to ICU, so it is still whole for the fallback below.
    if (std::optional<QString> text = decodePageWithIcu(body, charset)) return *text;
    return decodeUtf8OrLatin1Page(std::move(body), truncated);
}

}  // namespace ostrel
