/*
 * Decides whether a reply goes to the chat and cuts text into frames. applySuppression looks for a
 * no-reply marker, as the whole reply or inside it, and hands back the text without it;
 * chunkForWire splits whatever text it is given, line by line. Neither calls the other or keeps
 * anything between calls. The splitting state sits in a WireChunker, whose caller reports fences
 * to it and must end with finish(), or the last buffered frame is lost.
 */
#include "app/features/local_agents/logic/channel/reply_shaping.h"

#include <QRegularExpression>
#include <algorithm>
#include <optional>

namespace ostrel {

namespace {

QString wireTextTrimmedAtEnd(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    return text.left(end);
}

/// Collects lines into frames, closing and reopening a code fence across a cut.
class WireChunker {
public:
    // Flushes first when the joining newline and the line would pass the limit: 3990 buffered + 1
    // + 9 is 4000 and still fits, one character more starts a new frame.
    void addLine(const QString& line) {
        if (!m_buffer.isEmpty() && m_buffer.size() + 1 + line.size() > kWireChunkLimit) flush();
        if (!m_buffer.isEmpty()) m_buffer += u'\n';
        m_buffer += line;
    }

    // With an empty buffer a 9000-character line becomes 4000, 4000 and 1000; the last piece stays
    // buffered so that the next lines can share its frame. With 100 characters buffered the first
    // piece is 3899, which addLine takes without flushing.
    void addLongLine(const QString& line) {
        qsizetype from = 0;
        while (from < line.size()) {
            const qsizetype used = m_buffer.isEmpty() ? 0 : m_buffer.size() + 1;
            const qsizetype room = kWireChunkLimit - used;
            if (room <= 0) {
                flush();
                continue;
            }
            const qsizetype take = std::min(room, line.size() - from);
            addLine(line.mid(from, take));
            from += take;
            if (from < line.size()) flush();
        }
    }

    void flush() {
        if (m_buffer.isEmpty()) return;
        m_chunks.push_back(closedBuffer());
        m_buffer.clear();
        // Inside a block the buffer is not empty after a flush, which is why addLongLine works out
        // the room again on each pass.
        if (m_openFence) m_buffer = *m_openFence + m_fenceInfo;
    }

    QStringList finish() {
        if (!m_buffer.isEmpty()) {
            // A block the text never closed still gets its closing line here.
            const QString last = closedBuffer();
            if (!last.isEmpty()) m_chunks.push_back(last);
        }
        return m_chunks;
    }

    void openFence(const QString& marker, const QString& info) {
        m_openFence = marker;
        m_fenceInfo = info;
    }
    void closeFence() {
        m_openFence.reset();
        m_fenceInfo.clear();
    }
    const std::optional<QString>& fence() const { return m_openFence; }

private:
    QString closedBuffer() const {
        return wireTextTrimmedAtEnd(m_openFence ? m_buffer + u'\n' + *m_openFence : m_buffer);
    }

    QStringList m_chunks;
    QString m_buffer;
    std::optional<QString> m_openFence;
    QString m_fenceInfo;
};

}  // namespace

SuppressionCheck applySuppression(const QString& reply, bool hadAttachments) {
    const QString t = reply.trimmed();
    if (t.isEmpty()) return {false, reply};

    static const QStringList kWholeReplyMarkers{QStringLiteral("NO_REPLY"), QStringLiteral("NO REPLY"),
                                                QStringLiteral("SILENT"), QStringLiteral("[SILENT]")};
    if (kWholeReplyMarkers.contains(t.toUpper())) {
        return hadAttachments ? SuppressionCheck{false, QString()} : SuppressionCheck{true, reply};
    }

    static const QStringList kTokens{QStringLiteral("ostrel:no-reply"), QStringLiteral("no_reply"),
                                     QStringLiteral("noreply"), QStringLiteral("no reply"), QStringLiteral("silent")};
    const QString lower = t.toLower();
    const auto token =
        std::find_if(kTokens.begin(), kTokens.end(), [&](const QString& k) { return lower.contains(k); });
    if (token == kTokens.end()) return {false, reply};

    static const QRegularExpression kEmptyTag(QStringLiteral(R"(<\s*/?\s*>)"));
    static const QRegularExpression kBareProductTag(QStringLiteral(R"(<\s*/?\s*ostrel:?\s*/?\s*>)"));
    QString cleaned = t;
    // "<ostrel:no-reply/>" becomes "</>" here and the empty-tag pattern removes the rest;
    // "<ostrel:no_reply/>" matches the shorter token, becomes "<ostrel:/>" and needs the second
    // pattern.
    cleaned.remove(*token, Qt::CaseInsensitive);
    cleaned.remove(kEmptyTag);
    cleaned.remove(kBareProductTag);
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty() && !hadAttachments) return {true, QString()};
    return {false, cleaned};
}

QStringList chunkForWire(const QString& text) {
    const QString t = wireTextTrimmedAtEnd(text);
    if (t.isEmpty()) return {};
    if (t.size() <= kWireChunkLimit) return {t};

    static const QRegularExpression kFenceLine(QStringLiteral(R"(^\s{0,3}(`{3,}|~{3,})(.*)$)"));
    WireChunker chunker;
    for (const QString& line : t.split(u'\n')) {
        const QRegularExpressionMatch fence = kFenceLine.match(line);
        if (fence.hasMatch()) {
            const QString marker = fence.captured(1);
            const std::optional<QString> open = chunker.fence();
            // The line goes in before the fence opens: a flush it causes ends a frame that is not
            // inside this block yet, so that frame must not get a closing line.
            chunker.addLine(line);
            // Only a run of the same character, at least as long as the opening one, closes a
            // block: a ``` line within a ```` block is content. The closing line too was added
            // while the fence was open, so a flush it caused closed the earlier frame and reopened
            // the block for it.
            if (!open)
                chunker.openFence(marker, fence.captured(2));
            else if (marker.at(0) == open->at(0) && marker.size() >= open->size())
                chunker.closeFence();
            continue;
        }
        if (line.size() + 1 <= kWireChunkLimit)
            chunker.addLine(line);
        else
            chunker.addLongLine(line);
    }
    return chunker.finish();
}

}  // namespace ostrel
