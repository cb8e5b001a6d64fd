#pragma once

// The composer's text model: it keeps inserted mentions as atomic runs while the user edits
// around them, and turns the text into body fragments for sending. A text widget binds to it by
// feeding every edit through setValue() and redrawing on changed().
#include "app/core/network/ws/fragment/fragment.h"
#include "app/features/chat/logic/composer_text_value.h"
#include "app/features/chat/logic/mention_run.h"

#include <QColor>
#include <QList>
#include <QObject>

namespace ostrel {

/// One piece of the composer text as drawn: mentions are highlighted, the composing range
/// underlined.
struct ComposerTextSpan {
    int start = 0;
    int end = 0;
    bool mention = false;
    bool composing = false;
    friend bool operator==(const ComposerTextSpan&, const ComposerTextSpan&) = default;
};

/// The result of reconciling one edit with the mentions it may have touched.
struct MentionReconcileResult {
    ComposerTextValue value;
    QList<MentionRun> runs;
};

/// Applies the edit from `oldText` to `newValue` to `runs`: typing inside a mention turns it into
/// plain text; deleting or replacing any part of it removes the whole mention, "@" included.
MentionReconcileResult reconcileMentionEdit(const QString& oldText, const ComposerTextValue& newValue,
                                            const QList<MentionRun>& runs);

class MentionTextEditingController : public QObject {
    Q_OBJECT

public:
    static inline const QColor mentionColor = QColor::fromRgba(0xFFFF812A);
    static constexpr int mentionFontWeight = 500;

    explicit MentionTextEditingController(QString text = {}, QObject* parent = nullptr);

    const ComposerTextValue& value() const { return m_value; }
    const QString& text() const { return m_value.text; }
    /// Every edit (typing, paste, program) goes through here and is reconciled with the mentions.
    void setValue(const ComposerTextValue& value);
    /// Replaces the whole text, caret at its end.
    void setText(const QString& text);

    QList<MentionRun> runs() const { return m_runs; }

    /// Inserts "@" + display + " " at `start` (the caller already removed the typed "@" and
    /// query) and records the mention; the caret lands after the inserted space.
    void insertMention(int start, const QString& display, const QString& userId);

    /// The text as body fragments: plain text between mentions, one mention fragment per run.
    QList<Fragment> toFragments() const;
    /// The message's mentions list, in run order.
    QList<MentionFragment> toMentionFragments() const;
    /// The pieces to draw; empty when the default drawing applies (no text or no mentions).
    QList<ComposerTextSpan> textSpans() const;

Q_SIGNALS:
    void changed();

private:
    ComposerTextValue m_value;
    QString m_lastText;
    QList<MentionRun> m_runs;
};

/// The start of the "@" trigger open at `caret`, or none. With no trigger open yet, an "@" right
/// before the caret opens one; an open one stays open while its "@" is there and no space lies
/// between it and the caret.
std::optional<int> computeMentionTrigger(int caret, std::optional<int> openStart, const QString& text);
/// The same for "/", which only opens at the start of the text or after a character that cannot
/// be part of a word, URL, fraction or path.
std::optional<int> computeSlashTrigger(int caret, std::optional<int> openStart, const QString& text);

}  // namespace ostrel
