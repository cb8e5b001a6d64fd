/*
 * Tracks which stretches of the composer text are mentions while the user edits freely. Each new
 * text is compared with the last one as a single replaced region, and the runs are kept, shifted
 * or dropped accordingly. Damaging a mention by deletion removes what is left of it from the text
 * as well. The controller stores text, runs and last text together, and derives the message
 * fragments and display spans from them. The trigger functions are separate and stateless: the
 * caller passes the open position back in.
 */
#include "app/features/chat/logic/mention_text_editing_controller.h"

#include <algorithm>
#include <set>

namespace ostrel {

namespace {

// Half-open: `a` is included, `b` is not.
struct Range {
    int a;
    int b;
};

void sortByStart(QList<MentionRun>& runs) {
    std::sort(runs.begin(), runs.end(), [](const MentionRun& x, const MentionRun& y) { return x.start < y.start; });
}

// Returns the index of the mark that opens or keeps open a picker, or none. With nothing open, the
// mark must be right before the caret: "hi @" with caret 4 gives 3. With 3 open, "hi @an" and
// caret 6 still gives 3, until the caret moves before the mark, the mark disappears or a space
// stands between them.
std::optional<int> computeTrigger(int caret, std::optional<int> openStart, const QString& text, QChar mark,
                                  bool (*opensAfter)(QChar)) {
    if (caret < 0) return std::nullopt;
    if (!openStart) {
        if (caret <= 0 || caret > text.size() || text[caret - 1] != mark) return std::nullopt;
        const int start = caret - 1;
        if (start > 0 && !opensAfter(text[start - 1])) return std::nullopt;
        return start;
    }
    const int s = *openStart;
    if (s < 0 || s >= text.size() || text[s] != mark || caret < s) return std::nullopt;
    if (text.mid(s, caret - s).contains(QLatin1Char(' '))) return std::nullopt;
    return s;
}

bool anyCharacter(QChar) { return true; }

bool slashMayFollow(QChar c) {
    const char16_t u = c.unicode();
    const bool asciiLetter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    const bool asciiDigit = u >= '0' && u <= '9';
    return !asciiLetter && !asciiDigit && u != '/' && u != ':' && u != '.' && u != '\'' && u != '"' && u != '`' &&
           u != '\\';
}

}  // namespace

// The edit is what remains between the common prefix and suffix. Backspacing the last "n" in "hi
// @Ann bob" gives p = 6 and s = 4, so old [6, 7) was removed; run [3, 7) is hit, its remainder [3,
// 6) is deleted too, and "hi  bob" is left with the caret at 3.
MentionReconcileResult reconcileMentionEdit(const QString& oldText, const ComposerTextValue& newValue,
                                            const QList<MentionRun>& runs) {
    const QString& text = newValue.text;
    if (text == oldText) return {newValue, runs};

    const int oldLength = int(oldText.size());
    const int newLength = int(text.size());
    int p = 0;
    while (p < oldLength && p < newLength && oldText[p] == text[p]) ++p;
    // Stops the suffix from overlapping the prefix: for "aa" to "a" the prefix takes the one
    // character, the limit is 0, and one character counts as removed instead of the insertion
    // going negative.
    const int suffixLimit = std::min(oldLength, newLength) - p;
    int s = 0;
    while (s < suffixLimit && oldText[oldLength - 1 - s] == text[newLength - 1 - s]) ++s;

    const int oldEnd = oldLength - s;
    const int inserted = newLength - s - p;
    const int removed = oldEnd - p;

    QList<MentionRun> kept;
    // Pure insertion: typing directly before or after a mention leaves it intact, since a run
    // ending at p stays and one starting at p moves.
    if (removed == 0) {
        for (const MentionRun& run : runs) {
            if (run.end <= p) {
                kept.push_back(run);
            } else if (run.start >= p) {
                kept.push_back(run.shifted(inserted));
            }
            // A run that strictly contains p was typed into: it stays only as plain text.
        }
        return {newValue, kept};
    }

    const int delta = inserted - removed;
    QList<Range> scheduled;
    for (const MentionRun& run : runs) {
        if (run.start >= oldEnd) {
            kept.push_back(run.shifted(delta));
        } else if (run.end <= p) {
            kept.push_back(run);
        } else {
            // Leftovers on each side of the edit are noted in new-text positions: the head lies
            // before p and has not moved, the tail has moved by `delta`. Replacement text between
            // them stays.
            if (run.start < p) scheduled.push_back({run.start, p});
            if (run.end > oldEnd) scheduled.push_back({oldEnd + delta, run.end + delta});
        }
    }
    if (scheduled.isEmpty()) return {newValue, kept};

    // Removed from the highest position down, so a removal does not shift the ranges still to
    // come.
    std::sort(scheduled.begin(), scheduled.end(), [](const Range& x, const Range& y) { return x.a > y.a; });
    QString result = text;
    int caret = newValue.selectionBase;
    for (const Range& range : scheduled) {
        const int length = range.b - range.a;
        result.remove(range.a, length);
        // A caret behind the removed piece moves back by its length; one inside it lands where the
        // piece began.
        if (caret >= range.b) {
            caret -= length;
        } else if (caret > range.a) {
            caret = range.a;
        }
        for (MentionRun& run : kept) {
            if (run.start >= range.b) run = run.shifted(-length);
        }
    }
    return {ComposerTextValue::collapsed(result, caret), kept};
}

MentionTextEditingController::MentionTextEditingController(QString text, QObject* parent)
    : QObject(parent), m_value(ComposerTextValue::collapsed(text, int(text.size()))), m_lastText(std::move(text)) {}

// The reconciled text, not the one passed in, becomes the base for the next comparison, as runs
// are positions in it. Listeners hear nothing when neither value nor runs changed.
void MentionTextEditingController::setValue(const ComposerTextValue& value) {
    MentionReconcileResult reconciled = reconcileMentionEdit(m_lastText, value, m_runs);
    const bool same = reconciled.value == m_value && reconciled.runs == m_runs;
    m_value = std::move(reconciled.value);
    m_runs = std::move(reconciled.runs);
    m_lastText = m_value.text;
    if (!same) Q_EMIT changed();
}

// Goes through the same comparison, so mentions in an unchanged beginning or end survive a
// programmatic replacement.
void MentionTextEditingController::setText(const QString& text) {
    setValue(ComposerTextValue::collapsed(text, int(text.size())));
}

// Only inserts: a typed "@an" already in the text is not replaced. For "Ann" at 3 the token is
// "@Ann ", the run is [3, 7) without the space, and the caret lands at 8.
void MentionTextEditingController::insertMention(int start, const QString& display, const QString& userId) {
    const QString& current = m_value.text;
    start = std::clamp(start, 0, int(current.size()));
    const QString token = QLatin1Char('@') + display + QLatin1Char(' ');
    const QString next = current.left(start) + token + current.mid(start);
    for (MentionRun& run : m_runs) {
        if (run.start >= start) run = run.shifted(int(token.size()));
    }
    m_runs.push_back({start, start + 1 + int(display.size()), userId, display});
    sortByStart(m_runs);
    // Written as is: reconciling our own insertion would see it as an edit next to other runs.
    m_value = ComposerTextValue::collapsed(next, start + int(token.size()));
    m_lastText = next;
    Q_EMIT changed();
}

// "hi @Ann !" yields text "hi ", the mention, then text " !". The cursor jumps to the end of each
// run, so the visible "@Ann" is not repeated as text. Sorting is needed because the cursor only
// moves forward.
QList<Fragment> MentionTextEditingController::toFragments() const {
    const QString& text = m_value.text;
    QList<Fragment> fragments;
    if (text.isEmpty()) return fragments;
    QList<MentionRun> ordered = m_runs;
    sortByStart(ordered);
    int cursor = 0;
    for (const MentionRun& run : ordered) {
        if (run.start > cursor) fragments.push_back(TextFragment{text.mid(cursor, run.start - cursor)});
        fragments.push_back(MentionFragment{run.userId, run.display});
        cursor = run.end;
    }
    if (cursor < text.size()) fragments.push_back(TextFragment{text.mid(cursor)});
    return fragments;
}

// One entry per run, so a user mentioned twice appears twice.
QList<MentionFragment> MentionTextEditingController::toMentionFragments() const {
    QList<MentionFragment> mentions;
    for (const MentionRun& run : m_runs) mentions.push_back(MentionFragment{run.userId, run.display});
    return mentions;
}

QList<ComposerTextSpan> MentionTextEditingController::textSpans() const {
    const QString& text = m_value.text;
    const int length = int(text.size());
    if (m_runs.isEmpty() || text.isEmpty()) return {};
    // Cutting at every boundary means no span is partly a mention or partly composing. With length
    // 8, run [3, 7) and composing [1, 5), the cuts are 0, 1, 3, 5, 7, 8; [3, 5) gets both flags.
    // The set sorts them and merges duplicates.
    std::set<int> cuts{0, length};
    for (const MentionRun& run : m_runs) {
        cuts.insert(std::clamp(run.start, 0, length));
        cuts.insert(std::clamp(run.end, 0, length));
    }
    const bool composing = m_value.composingStart >= 0 && m_value.composingEnd >= 0 &&
                           m_value.composingStart < m_value.composingEnd && m_value.composingEnd <= length;
    if (composing) {
        cuts.insert(m_value.composingStart);
        cuts.insert(m_value.composingEnd);
    }
    QList<ComposerTextSpan> spans;
    // Text is not empty here, so 0 and `length` are two distinct cuts and std::next stays valid.
    for (auto it = cuts.begin(); std::next(it) != cuts.end(); ++it) {
        const int a = *it;
        const int b = *std::next(it);
        ComposerTextSpan span{a, b, false, false};
        for (const MentionRun& run : m_runs)
            if (a >= run.start && b <= run.end) span.mention = true;
        span.composing = composing && a >= m_value.composingStart && b <= m_value.composingEnd;
        spans.push_back(span);
    }
    return spans;
}

// "@" opens after any character, even in the middle of a word.
std::optional<int> computeMentionTrigger(int caret, std::optional<int> openStart, const QString& text) {
    return computeTrigger(caret, openStart, text, QLatin1Char('@'), anyCharacter);
}

std::optional<int> computeSlashTrigger(int caret, std::optional<int> openStart, const QString& text) {
    return computeTrigger(caret, openStart, text, QLatin1Char('/'), slashMayFollow);
}

}  // namespace ostrel
