/*
 * Splits a multipart/form-data body into named parts in one forward pass. The boundary comes from
 * the Content-Type header through headerParameter, which also reads the name and filename of each
 * part. The pass then hops from delimiter to delimiter, copying the bytes in between. The result
 * is all or nothing: one malformed part or broken limit discards the parts already collected.
 */
#include "service/http/multipart_parser.h"

#include <QRegularExpression>

namespace ostrel::service {

namespace {

// RFC 2046 allows no longer boundary, so a longer one counts as malformed.
constexpr int kMaxBoundaryBytes = 70;

/// The value of parameter `name` in a header such as `form-data; name="file"; filename="a.png"`.
/// Quoted values may escape with a backslash.
std::optional<QByteArray> headerParameter(const QByteArray& header, const QByteArray& name) {
    // At the top of each round `i` stands on the semicolon before a parameter; -1 means there are
    // no more and ends the loop.
    qsizetype i = header.indexOf(';');
    while (i >= 0 && i < header.size()) {
        ++i;
        while (i < header.size() && (header[i] == ' ' || header[i] == '\t')) ++i;
        const qsizetype eq = header.indexOf('=', i);
        if (eq < 0) return std::nullopt;
        const QByteArray key = header.mid(i, eq - i).trimmed().toLower();
        qsizetype j = eq + 1;
        QByteArray value;
        if (j < header.size() && header[j] == '"') {
            ++j;
            bool closed = false;
            while (j < header.size()) {
                const char c = header[j++];
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value. A backslash that is the header's last byte is kept as it is.
                if (c == '\\' && j < header.size()) {
                    value += header[j++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    value += c;
                }
            }
            if (!closed) return std::nullopt;
            // The search resumes behind the closing quote, so the semicolon in filename="a;b.png"
            // does not split the value.
            i = header.indexOf(';', j);
        } else {
            const qsizetype end = header.indexOf(';', j);
            value = header.mid(j, end < 0 ? -1 : end - j).trimmed();
            i = end;
        }
        if (key == name) return value;
    }
    return std::nullopt;
}

/// Undoes the escaping browsers apply to names in form headers.
QString decodeFormName(QByteArray raw) {
    // Only these three sequences are decoded: "a%22b" becomes a"b, while "%41" stays as sent.
    raw.replace("%22", "\"").replace("%0D", "\r").replace("%0A", "\n");
    return QString::fromUtf8(raw);
}

}  // namespace

std::optional<QList<MultipartPart>> parseMultipartFormData(const QByteArray& contentType, const QByteArray& body,
                                                           const MultipartLimits& limits) {
    const qsizetype semicolon = contentType.indexOf(';');
    if (contentType.left(semicolon).trimmed().toLower() != "multipart/form-data") return std::nullopt;
    const std::optional<QByteArray> boundary = headerParameter(contentType, "boundary");
    if (!boundary || boundary->isEmpty() || boundary->size() > kMaxBoundaryBytes) return std::nullopt;

    const QByteArray delimiter = "--" + *boundary;
    // The CRLF before a delimiter belongs to the delimiter, so it is never part of the data.
    const QByteArray separator = "\r\n" + delimiter;
    qsizetype position;
    // The first delimiter may open the body without a CRLF; otherwise everything before it is
    // skipped as preamble.
    if (body.startsWith(delimiter)) {
        position = delimiter.size();
    } else {
        const qsizetype first = body.indexOf(separator);
        if (first < 0) return std::nullopt;
        position = first + separator.size();
    }

    QList<MultipartPart> parts;
    while (true) {
        // After a delimiter: "--" ends the body, CRLF starts a part.
        if (body.mid(position, 2) == "--") return parts;
        if (body.mid(position, 2) != "\r\n") return std::nullopt;
        position += 2;
        // Checked once another part begins, so with a limit of 16 a body may close after its 16th
        // part, but the start of a 17th fails.
        if (parts.size() >= limits.maxParts) return std::nullopt;

        const qsizetype headEnd = body.indexOf("\r\n\r\n", position);
        if (headEnd < 0 || headEnd - position > limits.maxHeaderBytes) return std::nullopt;
        MultipartPart part;
        bool named = false;
        for (const QByteArray& line : body.mid(position, headEnd - position).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.isEmpty()) continue;
            const qsizetype colon = trimmed.indexOf(':');
            if (colon <= 0) return std::nullopt;
            const QByteArray key = trimmed.left(colon).trimmed().toLower();
            const QByteArray value = trimmed.mid(colon + 1).trimmed();
            if (key == "content-disposition") {
                if (!value.toLower().startsWith("form-data")) return std::nullopt;
                const auto name = headerParameter(value, "name");
                if (!name) return std::nullopt;
                part.name = decodeFormName(*name);
                named = true;
                // An empty filename still sets the optional, so a file field submitted without a
                // file remains distinguishable from a text field.
                if (const auto filename = headerParameter(value, "filename")) {
                    // Measured in raw bytes before decoding, so a non-ASCII name reaches the limit
                    // with fewer characters.
                    if (filename->size() > limits.maxFilenameBytes) return std::nullopt;
                    part.filename = decodeFormName(*filename);
                }
            } else if (key == "content-type") {
                part.contentType = value;
            }
        }
        if (!named) return std::nullopt;

        // Skips the four bytes of the blank line. With headEnd at 60 and five data bytes, the data
        // starts at 64 and the separator is found at 69; an empty part has both at 64.
        const qsizetype dataStart = headEnd + 4;
        const qsizetype dataEnd = body.indexOf(separator, dataStart);
        if (dataEnd < 0) return std::nullopt;
        part.data = body.mid(dataStart, dataEnd - dataStart);
        parts.append(std::move(part));
        position = dataEnd + separator.size();
    }
}

}  // namespace ostrel::service
