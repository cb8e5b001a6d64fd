/*
 * Lists the members of a chat that match a query, led by a row for everyone, and reports the
 * chosen one through a callback. Each render pass watches the conversation details, the pins and
 * the other members' profiles, then builds new rows with a matching list of entries. The keyboard
 * methods work on the rows left by the latest pass, so m_highlighted is an index into that set and
 * is reset when the set or its order changes. The contentChanged signal follows each pass.
 */
#include "app/features/chat/presentation/mention_member_overlay.h"

#include "app/core/models/user.h"
#include "app/core/providers/peer_agent_providers.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/logic/mention_pins_notifier.h"
#include "app/features/chat/presentation/composer_picker_card.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrel {

namespace {

/// The all-members row's leading circle: accent-tinted with the group icon.
class EveryoneBadge final : public QWidget {
public:
    // As wide as the 24 pixel avatars of the member rows, so the titles line up; the 16 pixel icon
    // leaves 4 on each side.
    explicit EveryoneBadge(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(24, 24); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette palette = ThemeContext::instance().palette();
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.accentSoft);
        painter.drawEllipse(rect());
        AppIcons::paint(painter, QRectF(4, 4, 16, 16), icons::kGroup, palette.accent);
    }
};

/// Grey shapes standing in for a member whose profile is loading.
class LoadingMemberShape final : public QWidget {
public:
    // The circle takes the avatar's place and size, so the row does not shift when the profile
    // arrives; the bar stands in for the name.
    explicit LoadingMemberShape(bool circle, QWidget* parent = nullptr) : QWidget(parent), m_circle(circle) {
        if (circle) setFixedSize(24, 24);
        else setFixedSize(40, 12);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ThemeContext::instance().palette().skeleton);
        if (m_circle) painter.drawEllipse(rect());
        else painter.drawRoundedRect(rect(), 6, 6);
    }

private:
    bool m_circle;
};

QLabel* rowTitle(const QString& text, bool muted) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("pickerRowTitle"));
    // Nicknames are typed by users. With QLabel's automatic detection, a name containing markup
    // would be rendered as rich text instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
    QPalette colours = label->palette();
    const AppPalette palette = ThemeContext::instance().palette();
    colours.setColor(QPalette::WindowText, muted ? palette.textTertiary : palette.textPrimary);
    label->setPalette(colours);
    return label;
}

}  // namespace

// Besides the label in the current language, the Chinese word and the start of "all" match in any
// language. With the label "Everyone", "VERY" matches inside the label and "al" as a start of
// "all", while "ll" matches nothing.
bool mentionQueryMatchesAll(const QString& query, const QString& label) {
    if (query.isEmpty()) return true;
    const QString lower = query.toLower();
    return label.toLower().contains(lower) || QString::fromUtf8("所有人").contains(query) ||
           QStringLiteral("all").startsWith(lower);
}

MentionMemberOverlay::MentionMemberOverlay(ProviderContainer& container, QString chatId, QString selfUserId,
                                           std::function<void(const QString&, const QString&)> onPick,
                                           std::function<void(const QString&, QPointF)> onMenu, QWidget* parent)
    : ConsumerWidget(container, parent),
      m_chatId(std::move(chatId)),
      m_selfUserId(std::move(selfUserId)),
      m_onPick(std::move(onPick)),
      m_onMenu(std::move(onMenu)) {
    setObjectName(QStringLiteral("mentionMemberOverlay"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_card = new ComposerPickerCard(this);
    layout->addWidget(m_card);
    // Rows copy the theme's fonts and colours when they are built, so a theme change needs a full
    // new pass, not just a repaint.
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, &MentionMemberOverlay::renderNow);
}

void MentionMemberOverlay::setQuery(const QString& query) {
    if (query == m_query) return;
    m_query = query;
    renderNow();
}

void MentionMemberOverlay::render() {
    const AppLocalizations& l10n = activeAppLocalizations();
    const AsyncValue<ConversationDetails> details = watch(conversationDetailsProvider(m_chatId));
    // The value is tested first, so the failure message appears only when there are no details to
    // list.
    if (!details.hasValue()) {
        // The rows are bare pointers into the body about to be replaced, so they must go first;
        // with none left, pickHighlighted returns false. The highlight and its key are left alone,
        // so the same list coming back can keep its highlight.
        m_rows.clear();
        m_entries.clear();
        QWidget* body = nullptr;
        if (details.hasError()) {
            body = composerPickerMessage(l10n.commonLoadFailed());
        } else {
            body = new QWidget;
            auto* centred = new QHBoxLayout(body);
            centred->setContentsMargins(16, 16, 16, 16);
            auto* spinner = new CircularProgressIndicator(16, 2);
            spinner->setColor(ThemeContext::instance().palette().accent);
            centred->addWidget(spinner, 0, Qt::AlignCenter);
        }
        m_card->setBody(body);
        Q_EMIT contentChanged();
        return;
    }
    const MentionPinsNotifier& pinsNotifier = watch(mentionPinsProvider);
    const QStringList pins = pinsNotifier.pinsFor(m_chatId);

    struct Member {
        QString userId;
        AsyncValue<SessionPeer> peer;
    };
    QList<Member> members;
    const QString query = m_query.trimmed().toLower();
    for (const ConversationParticipant& participant : details.value().participants) {
        if (participant.userId == m_selfUserId) continue;
        // Watched before the filter on purpose. A member whose nickname is still loading fails a
        // typed query, and this watch is what runs the pass again, and lets the member in, once
        // the name arrives.
        const AsyncValue<SessionPeer> peer = watch(userPeerProvider(participant.userId));
        if (!query.isEmpty()) {
            const QString name = peer.hasValue() ? peer.value().nickname : QString();
            if (!name.toLower().contains(query)) continue;
        }
        members.append(Member{participant.userId, peer});
    }
    // Has to come before the rows are built, as the highlight counts positions in this final
    // order.
    members = orderPinnedFirst<Member>(members, [](const Member& m) { return m.userId; }, pins);

    QList<MentionEntry> entries;
    QList<ComposerPickerRow*> rows;
    const QString everyone = l10n.chatMentionAllName();
    if (mentionQueryMatchesAll(m_query, everyone)) {
        entries.append({QStringLiteral("all"), everyone});
        // Uses the fixed id "all" in place of a user id, is never marked as pinned, and gets an
        // empty menu callback.
        rows.append(new ComposerPickerRow(new EveryoneBadge, rowTitle(QLatin1Char('@') + everyone, false), false,
                                          [this, everyone] {
                                              if (m_onPick) m_onPick(QStringLiteral("all"), everyone);
                                          },
                                          {}));
    }
    for (const Member& member : members) {
        // Copied so that the callbacks can hold it by value: the member list ends with this pass,
        // while the rows live on.
        const QString userId = member.userId;
        const auto menu = [this, userId](QPointF global) {
            if (m_onMenu) m_onMenu(userId, global);
        };
        QString display;
        QWidget* leading = nullptr;
        QWidget* title = nullptr;
        if (member.peer.hasValue()) {
            const SessionPeer& peer = member.peer.value();
            const ConversationParticipant* participant = details.value().participant(userId);
            const QString nickname = participant ? participant->groupNickname : QString();
            // The name set for this chat wins over the profile's, and a general word stands in
            // when both are empty. With "Ops lead" here and "sam" in the profile, the row and the
            // pick both say "Ops lead".
            display = !nickname.isEmpty() ? nickname : !peer.nickname.isEmpty() ? peer.nickname : l10n.chatMentionUserFallback();
            UnifiedAvatarOptions avatar;
            avatar.name = peer.nickname.isEmpty() ? QStringLiteral("?") : peer.nickname;
            avatar.isAgent = peer.type == QLatin1String("agent");
            avatar.size = 24;
            avatar.avatarUrl = peer.avatarUrl;
            avatar.toneKey = userId;
            leading = new UnifiedAvatar(container(), avatar);
            title = rowTitle(display, false);
        } else if (member.peer.hasError()) {
            // A failed profile still gives a row that can be picked, muted and under the general
            // word.
            display = l10n.chatMentionUserFallback();
            UnifiedAvatarOptions avatar;
            avatar.name = QStringLiteral("?");
            avatar.size = 24;
            leading = new UnifiedAvatar(container(), avatar);
            title = rowTitle(display, true);
        } else {
            display = l10n.chatMentionUserFallback();
            leading = new LoadingMemberShape(true);
            title = new LoadingMemberShape(false);
            // The holder can take whatever width the row gives it, while the fixed 40 by 12 shape
            // stays at its left.
            auto* holder = new QWidget;
            auto* line = new QHBoxLayout(holder);
            line->setContentsMargins(0, 0, 0, 0);
            line->addWidget(title, 0, Qt::AlignLeft | Qt::AlignVCenter);
            title = holder;
        }
        // Entries and rows are appended in pairs, so one index means the same person in both;
        // moveHighlight counts the entries and pickHighlighted taps the row.
        entries.append({userId, display});
        rows.append(new ComposerPickerRow(leading, title, pins.contains(userId),
                                          [this, userId, display] {
                                              if (m_onPick) m_onPick(userId, display);
                                          },
                                          menu));
    }

    QStringList ids;
    for (const MentionEntry& entry : entries) ids.append(entry.userId);
    const QString key = ids.join(QLatin1Char('|'));
    // The highlight survives a pass that leaves the ids and their order unchanged, such as a
    // profile finishing loading. Going from "all|u1|u2" to "all|u2" clears it, since the index
    // would now point at someone else. An empty list also has an empty key, so m_keyKnown marks
    // whether a key was ever stored.
    if (!m_keyKnown || key != m_entriesKey) m_highlighted = -1;
    m_keyKnown = true;
    m_entriesKey = key;
    m_entries = entries;
    m_rows = rows;
    if (rows.isEmpty()) {
        m_card->setBody(composerPickerMessage(l10n.chatMentionNoMatch()));
    } else {
        m_card->setBody(composerPickerList(rows));
    }
    // The rows are new widgets and know nothing of a highlight that was kept.
    applyHighlight();
    Q_EMIT contentChanged();
}

void MentionMemberOverlay::moveHighlight(int delta) {
    m_highlighted = movePickerHighlight(m_highlighted, delta, int(m_entries.size()));
    applyHighlight();
    // Row n is taken to start at 8 + n * kRowExtent, so row 2 starts at 8 + 2 * kRowExtent; this
    // holds only while all rows share that extent.
    if (m_highlighted >= 0) m_card->revealBand(8 + m_highlighted * kRowExtent, kRowExtent);
}

// Returns false when nothing is highlighted or the index is outside the current rows, and then
// nothing has been picked. Otherwise the pick goes through the row's own tap.
bool MentionMemberOverlay::pickHighlighted() {
    if (m_highlighted < 0 || m_highlighted >= m_rows.size()) return false;
    m_rows[m_highlighted]->tap();
    return true;
}

void MentionMemberOverlay::applyHighlight() {
    // Goes over every row so that the one highlighted before is cleared as well; an index of -1
    // clears them all.
    for (int i = 0; i < m_rows.size(); ++i) m_rows[i]->setHighlighted(i == m_highlighted);
}

}  // namespace ostrel
