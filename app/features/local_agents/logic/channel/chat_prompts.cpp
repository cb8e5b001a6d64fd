/*
 * Builds the text prompts that start an agent's turn: direct and group messages, the recent
 * transcript, clock wake-ups, joins, moment comments and permission results. The functions work on
 * their arguments alone and return a string, so they can be called in any order. Names pass
 * through escapeName to stay on one line, while message text keeps its line breaks. Group turns
 * use a few pieces together: batchIsAllAddressedToOthers classifies a batch, renderPriorLine
 * produces lines in the form renderGroupPrompt numbers, and renderGroupPrompt renders the batch
 * itself.
 */
#include "app/features/local_agents/logic/channel/chat_prompts.h"

#include <algorithm>

namespace ostrel {

namespace {

// Added once below the attachment list when at least one item is audio, however many there are.
const QString kVoiceNotice = QStringLiteral(
    "**You cannot hear the voice message above.** You were handed a file path, not\n"
    "audio, and no Ostrel tool transcribes it. Do not guess at its contents, and\n"
    "do not describe a permission problem you have not actually hit.\n"
    "\n"
    "What you can do, in order:\n"
    "\n"
    "1. Use a transcriber that is already on this machine, if there is one.\n"
    "2. If there is none, you may install one. That needs network and a write\n"
    "   outside your workspace, so it will ask the owner for approval and they will\n"
    "   see the exact command. Ask once, install once — later voice messages reuse it.\n"
    "3. If they decline, or it still does not work, say so in one plain sentence and\n"
    "   ask them to type it instead.");

// Gives a message without text, such as one that is just an attachment, a visible body. Other text
// is returned untrimmed.
QString promptBodyText(const QString& text) {
    return text.trimmed().isEmpty() ? QStringLiteral("(empty message)") : text;
}

QString promptFlagText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Joins kind, length and name, then adds the local path. An audio file "a.m4a" of 3400 ms becomes
// "voice message · 3.4s · a.m4a → " and its path. A missing, zero or negative length is left out,
// and so is a blank name.
QString attachmentLine(const LandedMedia& landed) {
    const InboundMedia& media = landed.media;
    QStringList parts;
    if (media.kind == u"audio")
        parts << QStringLiteral("voice message");
    else if (media.kind == u"image" || media.kind == u"video")
        parts << media.kind;
    else
        parts << QStringLiteral("file");
    if (media.durationMs && *media.durationMs > 0) {
        parts << QString::number(double(*media.durationMs) / 1000.0, 'f', 1) + u's';
    }
    const QString name = media.name.trimmed();
    if (!name.isEmpty()) parts << escapeName(name);
    return parts.join(QStringLiteral(" · ")) + u" → " + landed.localPath;
}

QString renderAttachmentsBlock(const QList<LandedMedia>& attachments) {
    QString out = QStringLiteral("## Ostrel Attachments\n\n");
    bool anyVoice = false;
    for (const LandedMedia& landed : attachments) {
        out += u"- " + attachmentLine(landed) + u'\n';
        anyVoice = anyVoice || landed.media.kind == u"audio";
    }
    if (anyVoice) out += u'\n' + kVoiceNotice;
    return out;
}

// A mention of "all" counts as a mention of this agent, here and in the functions built on it.
bool mentionsAgent(const AcceptedInbound& message, const QString& agentUserId) {
    return message.mentionIds.contains(agentUserId) || message.mentionIds.contains(QStringLiteral("all"));
}

// A message without mentions gets its own value, so the agent can tell "nobody was named" from
// "someone else was named".
QString mentionRouting(const AcceptedInbound& message, const QString& agentUserId) {
    if (message.mentionIds.isEmpty()) return QStringLiteral("no_structured_mentions");
    return mentionsAgent(message, agentUserId) ? QStringLiteral("addressed_to_current_agent")
                                               : QStringLiteral("addressed_to_other");
}

// Leaves out the agent and "all", which mention_routing already covers. Mentions of "b", "all" and
// "a" give "a,b".
QString otherMentionedUsers(const AcceptedInbound& message, const QString& agentUserId) {
    QStringList others;
    for (const QString& id : message.mentionIds) {
        if (id != agentUserId && id != u"all") others << id;
    }
    if (others.isEmpty()) return QStringLiteral("-");
    // Sorted so that the line does not depend on the order in which the mentions are stored.
    std::sort(others.begin(), others.end());
    return others.join(u',');
}

QString transcriptSpeakerLabel(const TranscriptEntry& entry) {
    if (entry.role == TranscriptRole::self) return QStringLiteral("you");
    // A name equal to the id says nothing about the person, so it is passed over: the owner then
    // becomes "your owner" and anyone else is shown by id.
    if (!entry.name.isEmpty() && entry.name != entry.from) return escapeName(entry.name);
    if (entry.role == TranscriptRole::owner) return QStringLiteral("your owner");
    return escapeName(entry.from);
}

/// "label: body", or "label:" and the body on the next lines when it spans several.
QString speakerAndBody(const QString& label, const QString& body) {
    return body.contains(u'\n') ? label + u":\n" + body : label + u": " + body;
}

}  // namespace

// Keeps a name on one line, so a line break in it cannot start a new heading or metadata field.
// The backslash is escaped as well, which keeps the two cases apart: a real line break becomes \n,
// and a typed backslash followed by n becomes \\n.
QString escapeName(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}

// Local time to the minute, without a zone.
QString promptStamp(const QDateTime& now) { return now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")); }

// Context comes first and the message last: quote, sender metadata, attachments, then the body. A
// missing or blank quote and an empty attachment list leave no heading behind.
QString renderDirectPrompt(const QList<LandedMedia>& attachments, const AcceptedInbound& message, const QDateTime& now,
                           const QString& agentUserId, const SpeakerProfile& sender) {
    QString out;
    if (message.quotedText && !message.quotedText->trimmed().isEmpty()) {
        out += QStringLiteral("## Ostrel Quoted Message\n\n");
        out += escapeName(message.quotedSenderName.value_or(QString())) + u": " + *message.quotedText + u"\n\n";
    }
    out += QStringLiteral("## Ostrel Sender Metadata\n\n");
    out += u"time: " + promptStamp(now) + u'\n';
    out += u"sender_id: " + sender.id + u'\n';
    out += u"sender_name: " + escapeName(sender.displayName) + u'\n';
    out += QStringLiteral("sender_profile_type: user\n");
    out += u"sender_is_agent_owner: " + promptFlagText(sender.isOwner) + u'\n';
    out += u"relation: " + speakerRelationName(relationTo(sender, agentUserId)) + u'\n';
    out += u'\n';
    if (!attachments.isEmpty()) out += renderAttachmentsBlock(attachments) + u'\n';
    out += promptBodyText(message.text);
    return out.trimmed();
}

QString renderGroupPrompt(const QList<LandedMedia>& attachments, const QList<AcceptedInbound>& batch,
                          const QDateTime& now, const QString& agentUserId, const QStringList& priorLines,
                          const QHash<QString, SpeakerProfile>& profiles) {
    // A sender without a profile falls back to the id and name in the message, with both owner
    // flags false, so an unknown sender is not presented as an owner.
    const auto profileOf = [&](const AcceptedInbound& message) {
        const auto it = profiles.constFind(message.senderId);
        return it != profiles.constEnd() ? *it : SpeakerProfile{message.senderId, message.senderName, false, false};
    };

    QString out;
    // The prior lines are inserted as given. They have their own count, so [prior 1] and [message
    // 1] are different messages.
    if (!priorLines.isEmpty()) {
        out += QStringLiteral("Prior group context:\n");
        for (qsizetype i = 0; i < priorLines.size(); ++i) {
            out += u"[prior " + QString::number(i + 1) + u"] " + priorLines.at(i) + u'\n';
        }
        out += u'\n';
    }
    // The batch is written twice: first the texts together, so they read as a conversation, then
    // the metadata of each. The [message n] number ties the two parts together, so both loops must
    // walk the batch in the same order.
    out += QStringLiteral("Ostrel group messages:\n");
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const AcceptedInbound& message = batch.at(i);
        const QString name = escapeName(profileOf(message).displayName);
        out +=
            speakerAndBody(u"[message " + QString::number(i + 1) + u"] " + name, promptBodyText(message.text)) + u'\n';
    }
    out += QStringLiteral("\n## Ostrel Group Message Metadata\n\n");
    out += u"time: " + promptStamp(now) + u'\n';
    out += u"message_count: " + QString::number(batch.size()) + u"\n\n";
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const AcceptedInbound& message = batch.at(i);
        const SpeakerProfile profile = profileOf(message);
        out += u"[message " + QString::number(i + 1) + u"]\n";
        out += u"sender_id: " + message.senderId + u'\n';
        out += u"sender_name: " + escapeName(profile.displayName) + u'\n';
        out += QStringLiteral("sender_profile_type: user\n");
        out += u"sender_is_agent_owner: " + promptFlagText(profile.isOwner) + u'\n';
        out += u"sender_is_group_owner: " + promptFlagText(profile.isGroupOwner) + u'\n';
        out += u"mentions_current_agent: " + promptFlagText(mentionsAgent(message, agentUserId)) + u'\n';
        out += u"mentioned_users: " + otherMentionedUsers(message, agentUserId) + u'\n';
        out += u"mention_routing: " + mentionRouting(message, agentUserId) + u"\n\n";
    }
    // The attachments form one list for the whole batch and are not tied to a message number.
    if (!attachments.isEmpty()) out += renderAttachmentsBlock(attachments) + u'\n';
    return out.trimmed();
}

// The entries must already be oldest first, as the heading promises that and the loop does not
// sort. With no entries the result is empty, without a heading.
QString renderRecentTranscript(const QList<TranscriptEntry>& entries, const QString& chatId) {
    if (entries.isEmpty()) return {};
    const QString folder = u"ostrel/memory/conversations/" + chatId + u'/';
    QString out = QStringLiteral(
        "## Ostrel Recent Conversation\n\n"
        "Oldest first. This is what was said before the new message below, in this conversation only.\n\n");
    for (const TranscriptEntry& entry : entries) {
        QString notes;
        // Notes follow the end of the body, one per file. A file's path is taken as relative to
        // the conversation folder. A file without a path is still named, so the agent knows it
        // existed but does not look for it.
        for (const TranscriptFile& file : entry.files) {
            notes += u"  [file " + escapeName(file.name);
            if (file.path)
                notes += u" → " + folder + *file.path + u']';
            else
                notes += QStringLiteral(" — no longer stored]");
        }
        out += speakerAndBody(u'[' + entry.ts + u"] " + transcriptSpeakerLabel(entry), entry.text) + notes + u'\n';
    }
    out += u"\nEarlier messages are in " + folder +
           u", one file per month, with any files under its files/ directory. Read them when you need to look "
           u"something up. Do not read other conversations.\n";
    return out;
}

// Uses the name carried by the message, without a profile lookup. The number is added later by
// renderGroupPrompt.
QString renderPriorLine(const AcceptedInbound& message) {
    return escapeName(message.senderName) + u": " + promptBodyText(message.text);
}

bool batchIsAllAddressedToOthers(const QList<AcceptedInbound>& batch, const QString& agentUserId) {
    // std::all_of is true for an empty range, so without this line an empty batch would count as
    // addressed to others.
    if (batch.isEmpty()) return false;
    return std::all_of(batch.begin(), batch.end(), [&](const AcceptedInbound& message) {
        // One message that names nobody, the agent or "all" makes the whole result false. Two
        // messages that both mention just "b" give true, and adding a third without mentions gives
        // false.
        return !message.mentionIds.isEmpty() && !mentionsAgent(message, agentUserId);
    });
}

QString renderWakePrompt(const QStringList& missed, const QDateTime& now, const std::optional<QString>& task,
                         const std::optional<QString>& standingOrders) {
    // A blank task counts as none. The test also guards the later use of task, which is read just
    // in the branch where it has a value.
    const bool heartbeat = !task || task->trimmed().isEmpty();
    QString out = QStringLiteral("## Ostrel Wake-Up\n\n");
    out += u"time: " + promptStamp(now) + u'\n';
    out += u"kind: " + (heartbeat ? QStringLiteral("heartbeat") : QStringLiteral("schedule")) + u"\n\n";
    out += QStringLiteral(
        "**Nobody is talking to you.** A clock woke this turn, not a message — do not reply to anyone and do not "
        "`@` anyone.\n\n");
    if (heartbeat) {
        out += QStringLiteral("No task. Look around for anything of your own worth doing.\n\n");
    } else {
        out += QStringLiteral("You set this for yourself and it is now due:\n\n");
        // Escaping keeps a task of several lines inside the single quoted line.
        out += u"> " + escapeName(task->trimmed()) + u"\n\n";
    }
    // Unlike the task, the orders keep their line breaks. Blank orders leave out the section.
    const QString orders = standingOrders.value_or(QString()).trimmed();
    if (!orders.isEmpty()) {
        out += u"The owner's standing orders for turns like this:\n\n" + orders + u"\n\n";
    }
    if (!missed.isEmpty()) {
        QStringList items;
        for (const QString& item : missed) items << u"- " + item;
        out += u"Missed while Ostrel was closed — did not run, not made up:\n\n" + items.join(u'\n') + u"\n\n";
    }
    out += QStringLiteral("What you say this turn goes to the owner's direct chat with you.\n");
    // Exactly one closing instruction is written. Missed items come first because the heartbeat
    // text asks for silence by default, which would contradict the request to report them. A
    // scheduled task with nothing missed gets the last, milder text.
    if (!missed.isEmpty()) {
        out += QStringLiteral(
            "**Tell him about the missed item above, once, with that reason** — he may not know these only run "
            "while Ostrel is open. You will not be told again. Beyond that, if nothing else genuinely needs him, "
            "say only that.\n");
    } else if (heartbeat) {
        out += QStringLiteral(
            "**Output just <ostrel:no-reply/> unless something genuinely needs him.** Saying nothing is the normal "
            "outcome here, not a failure — an agent that finds something to say every half hour is a nuisance, "
            "not a diligent one.\n");
    } else {
        out += QStringLiteral("If there is genuinely nothing to report this time, output just <ostrel:no-reply/>.\n");
    }
    return out;
}

// The text is fixed because the event has no details to pass on: the agent has to look up the
// members before it decides whether to greet.
QString renderMemberJoinedPrompt() {
    return QStringLiteral(
        "## Ostrel Member Joined\n"
        "\n"
        "Someone was just added to this group.\n"
        "**This notification carries no content of its own** — it does not say who joined.\n"
        "Call `list_group_members` to see who is here now before you say anything.\n"
        "\n"
        "Then decide, in this order:\n"
        "- If there is a real new **person** to welcome, do what this group's own conventions say to do for a "
        "newcomer (read the group description). If it asks for nothing in particular, a brief, warm hello is "
        "enough.\n"
        "- If the one who joined is an **agent** (including yourself), or there is no one new worth greeting, "
        "output <ostrel:no-reply/> and end the turn. Greeting an empty room, or greeting a bot, is worse than "
        "staying quiet.\n"
        "- Do not ask the owner about this — whether and how to welcome someone is yours to judge.");
}

// The replied flag selects both the opening sentence and the activity value, so the two agree. The
// prompt carries the moment's id but not the comment, which the agent must fetch itself.
QString renderMomentCommentPrompt(const QString& momentId, bool replied) {
    const QString id = escapeName(momentId);
    const QString lead = replied ? QStringLiteral("Somebody replied to the comment you left on this moment")
                                 : QStringLiteral("Somebody commented on a moment you posted");
    QStringList lines{
        QStringLiteral("## Ostrel Moment Activity"),
        QString(),
        u"moment_id: " + id,
        u"activity: " + (replied ? QStringLiteral("comment_replied") : QStringLiteral("comment_created")),
        QString(),
        lead + u'.',
        QStringLiteral("**This notification carries no content of its own** — to learn what they said,"),
        u"read moment `" + id + u"` with `get_moment`; the comments come back in the response.",
        QString(),
        QStringLiteral("Then judge for yourself: if it is worth a reply, answer with `create_moment_comment`;"),
        QStringLiteral("if it is not, just output <ostrel:no-reply/> and end the turn."),
        QStringLiteral("**Do not ask the owner about this** — whether a comment deserves a reply is yours to judge."),
        QString(),
        QStringLiteral(
            "If the newest comment is one you wrote yourself, go straight to <ostrel:no-reply/>; do not answer "
            "yourself."),
    };
    return lines.join(u'\n');
}

// States the result, then tells the agent how to go on. The approved text warns against a second
// call, since the operation has already been carried out by then.
QString renderPermissionOutcomePrompt(const PermissionOutcome& outcome) {
    QString out = QStringLiteral("## Ostrel Permission Result\n\n");
    out += u"operation: " + escapeName(outcome.operation) + u'\n';
    out += u"outcome: " + escapeName(outcome.outcome) + u'\n';
    // A blank reason is left out, so the agent does not see an empty field.
    if (!outcome.reason.trimmed().isEmpty()) out += u"reason: " + escapeName(outcome.reason) + u'\n';
    out += u'\n';
    // The advice follows isApproved, not the outcome text printed above. Whatever is not an
    // approval gets the same instruction to stop and tell the user.
    if (outcome.isApproved()) {
        out += QStringLiteral(
            "The owner approved the operation you asked for, and **the server has already carried it out for "
            "you**.\n"
            "Do not call that tool again — a second call answers \"not found\", which looks like the approval "
            "never took effect.\n"
            "Pick up what you were doing and tell the user the result.\n");
    } else {
        out += QStringLiteral(
            "The owner did not approve this operation.\n"
            "**Do not retry, and do not work around it some other way.** Tell the user plainly that it did not "
            "happen,\n"
            "then ask them what they want to do next.\n");
    }
    out += QStringLiteral(
        "\n"
        "If this no longer matters (the user moved on long ago, say),\n"
        "just output <ostrel:no-reply/> — do not interrupt them for it on its own.");
    return out;
}

}  // namespace ostrel
