#include "app/features/chat/presentation/room/chat_transcript.h"

#include "app/core/providers/composer_draft_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/locale_pref.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/text/system_message_line.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/anchored_card.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/copy_ack.h"
#include "app/core/widgets/locate_ring.h"
#include "app/features/chat/logic/message_accessors.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/logic/reading_position.h"
#include "app/features/chat/presentation/bubbles/message_bubble.h"
#include "app/features/chat/presentation/bubbles/permission_result_bubble.h"
#include "app/features/chat/presentation/bubbles/system_rows.h"
#include "app/features/chat/presentation/floating_cues.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/frame_pacer.h"
#include "app/framework/json/json.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/virtual_list.h"
#include "app/l10n/app_localizations.h"

#include <QEasingCurve>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

namespace ostrel {

namespace {

const QString kTranscriptEndKey = QStringLiteral("chat-transcript-end");
constexpr int kTranscriptRowKind = 0;
constexpr int kTranscriptSpacerKind = 1;
constexpr int kSelectionGlyphSize = 20;

/// A layout frame of the list passes: its layout runs on the next turn after a change.
QCoro::Task<void> transcriptEndOfFrame() {
    co_await nextTurn();
    co_await nextTurn();
}

/// The round check of a row in selection mode.
class TranscriptSelectionGlyph final : public QWidget {
public:
    explicit TranscriptSelectionGlyph(QWidget* parent) : QWidget(parent) {
        setFixedSize(kSelectionGlyphSize, kSelectionGlyphSize);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setChecked(bool checked) {
        if (checked == m_checked) return;
        m_checked = checked;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette palette = ThemeContext::instance().palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        if (!m_checked) {
            painter.setPen(QPen(palette.textTertiary, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(circle);
            return;
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.accent);
        painter.drawEllipse(circle);
        QPen tick(palette.onAccent, 2.0);
        tick.setCapStyle(Qt::RoundCap);
        tick.setJoinStyle(Qt::RoundJoin);
        painter.setPen(tick);
        const qreal s = width();
        painter.drawPolyline(QPolygonF{{s * 0.28, s * 0.52}, {s * 0.44, s * 0.67}, {s * 0.72, s * 0.36}});
    }

private:
    bool m_checked = false;
};

/// One row with its wrappers: the unread divider, the flare, and the selection row.
class TranscriptRow final : public QWidget {
public:
    TranscriptRow(ChatTranscript& owner, QWidget* parent) : QWidget(parent), m_owner(owner) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_body = new QHBoxLayout;
        m_body->setContentsMargins(0, 0, 0, 0);
        m_body->setSpacing(0);
        m_glyph = new TranscriptSelectionGlyph(this);
        m_glyph->hide();
        m_flare = new LocateFlare(nullptr, 0, this);
        m_body->addWidget(m_glyph, 0, Qt::AlignVCenter);
        m_body->addWidget(m_flare, 1);
        column->addLayout(m_body);
        setMouseTracking(true);
    }

    ~TranscriptRow() override {
        // A spare row let go of still holds what it showed last.
        if (m_content && m_rowPlan) m_owner.keepContent(*m_rowPlan, m_content);
    }

    void bind(const ChatTranscript::RowSpec& rowPlan) {
        if (!m_content || !m_rowPlan || !(*m_rowPlan == rowPlan)) {
            // The old content may be the sender of what changed the row (a retry, a delete).
            if (m_content && !(m_rowPlan && m_owner.keepContent(*m_rowPlan, m_content))) {
                m_content->hide();
                m_content->deleteLater();
            }
            m_content = m_owner.takeKeptContent(rowPlan);
            if (!m_content) m_content = takeFromSpareRow(rowPlan);
            if (!m_content) m_content = m_owner.buildRowWidget(rowPlan, m_flare);
            m_flare->layout()->addWidget(m_content);
            // Shown now: in a row on screen the layout would show new content only on a later
            // turn, and content kept aside comes back hidden and would stay so; either way the
            // list, measuring the row now, would find it empty and give it no height.
            m_content->show();
            m_rowPlan = rowPlan;
        }
        applyWrappers();
    }

    void applyWrappers() {
        if (!m_rowPlan) return;
        const QString& key = m_rowPlan->rowKey;
        bool resized = false;
        const bool divider = m_owner.isFirstUnread(key);
        if (divider && !m_divider) {
            SystemLinePillOptions options;
            options.texts = [] { return SystemLineTexts{appL10n().chatUnreadEntryDivider()}; };
            m_divider = new SystemLinePill(m_owner.containerRef(), options, this);
            static_cast<QVBoxLayout*>(layout())->insertWidget(0, m_divider);
            resized = true;
        } else if (!divider && m_divider) {
            delete m_divider;
            m_divider = nullptr;
            resized = true;
        }
        m_flare->setTick(m_owner.flareTickFor(key));

        const TranscriptSelectionHook& hook = m_owner.selectionHook();
        const bool selecting = !key.isEmpty() && hook.active && hook.active();
        m_selected = selecting && hook.isSelected && hook.isSelected(key);
        if (selecting != m_selecting) {
            m_selecting = selecting;
            m_body->setContentsMargins(selecting ? 12 : 0, 0, 0, 0);
            m_body->setSpacing(selecting ? 8 : 0);
            m_glyph->setVisible(selecting);
            m_flare->setAttribute(Qt::WA_TransparentForMouseEvents, selecting);
            setCursor(selecting ? Qt::PointingHandCursor : Qt::ArrowCursor);
            resized = true;
        }
        m_glyph->setChecked(m_selected);
        // The list measures the row again: the divider adds height, the glyph takes width.
        if (resized) updateGeometry();
        update();
    }

    QWidget* content() const { return m_content; }

    /// The content showing exactly `rowPlan` in another row the list has set aside unbound, taken
    /// over from it. The list hands out its spare rows in no particular order, so the row that
    /// comes to show a message is often not the one that last showed it.
    QWidget* takeFromSpareRow(const ChatTranscript::RowSpec& rowPlan) {
        if (!parentWidget()) return nullptr;
        for (QObject* child : parentWidget()->children()) {
            // A row plan names its row, and a row the list shows is bound to no other: one that
            // matches is set aside.
            auto* spare = dynamic_cast<TranscriptRow*>(child);
            if (!spare || spare == this || !spare->m_content || !spare->m_rowPlan) continue;
            if (spare->m_rowPlan->rowKey != rowPlan.rowKey || !(*spare->m_rowPlan == rowPlan)) continue;
            spare->m_rowPlan.reset();
            return std::exchange(spare->m_content, nullptr);
        }
        return nullptr;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!m_selecting) return;
        const AppPalette palette = ThemeContext::instance().palette();
        QPainter painter(this);
        if (m_selected) painter.fillRect(rect(), palette.bubbleSelected);
        else if (m_hovered) painter.fillRect(rect(), palette.inkHover);
    }
    void enterEvent(QEnterEvent*) override {
        m_hovered = true;
        if (m_selecting) update();
    }
    void leaveEvent(QEvent*) override {
        m_hovered = false;
        if (m_selecting) update();
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (m_selecting) event->accept();
        else QWidget::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (!m_selecting || event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
            QWidget::mouseReleaseEvent(event);
            return;
        }
        const TranscriptSelectionHook& hook = m_owner.selectionHook();
        if (hook.toggle && m_rowPlan) hook.toggle(m_rowPlan->rowKey);
    }

private:
    ChatTranscript& m_owner;
    QHBoxLayout* m_body;
    TranscriptSelectionGlyph* m_glyph;
    LocateFlare* m_flare;
    QWidget* m_content = nullptr;
    SystemLinePill* m_divider = nullptr;
    std::optional<ChatTranscript::RowSpec> m_rowPlan;
    bool m_selecting = false;
    bool m_selected = false;
    bool m_hovered = false;
};

class TranscriptSpacer final : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {0, ChatTranscript::kBottomSpace}; }
};

}  // namespace

class ChatTranscript::Model final : public VirtualListModel {
public:
    explicit Model(ChatTranscript& owner) : m_owner(owner) {}
    int count() const override { return int(m_owner.m_listKeys.size()) + 1; }
    QString key(int index) const override {
        return index < m_owner.m_listKeys.size() ? m_owner.m_listKeys[index] : kTranscriptEndKey;
    }
    int kind(int index) const override {
        return index < m_owner.m_listKeys.size() ? kTranscriptRowKind : kTranscriptSpacerKind;
    }
    QWidget* createRow(int kind, QWidget* parent) override {
        if (kind == kTranscriptSpacerKind) return new TranscriptSpacer(parent);
        return new TranscriptRow(m_owner, parent);
    }
    void bindRow(QWidget* row, int index) override {
        if (index >= m_owner.m_items.size()) return;
        static_cast<TranscriptRow*>(row)->bind(m_owner.rowSpecAt(index));
    }
    bool rowPrepared(int index) const override {
        return index < m_owner.m_items.size() && m_owner.isKept(m_owner.rowSpecAt(index));
    }

private:
    ChatTranscript& m_owner;
};

ChatTranscript::ChatTranscript(ProviderContainer& container, ChatTranscriptOptions options, QWidget* parent)
    : QWidget(parent), m_container(container), m_options(std::move(options)),
      m_scheduler(*container.read(schedulerProvider)), m_model(std::make_unique<Model>(*this)) {
    m_list = new VirtualList;
    useCardScrollBar(m_list);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_selectionArea = new ResilientSelectionArea(
        container, m_list, [this, alive = m_alive.token()](const std::optional<QString>& text) {
            if (alive) m_container.set(chatTextSelectionActiveProvider(m_options.sessionId), text.has_value());
        },
        this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_selectionArea);

    MessageNotifier& timeline = container.read(messageProvider(m_options.sessionId));
    m_items = timeline.state().items;
    m_seeded = timeline.state().seeded;
    // The view opens following: the newest row so far closes the history, so a message that
    // arrives before the next change lands below what is read.
    if (!m_items.isEmpty()) m_historyAnchor = std::make_pair(m_items.last().emittedAt, m_items.last().id);
    m_listKeys.reserve(m_items.size());
    for (const Message& message : std::as_const(m_items)) m_listKeys.append(listKeyOf(msgRowKeyId(message)));
    m_list->setModel(m_model.get());
    m_list->setPacedRowsPerFrame(kNewRowsPerFrame);
    placeCentre();

    connect(m_list, &VirtualList::metricsChanged, this, &ChatTranscript::onMetricsChanged);
    connect(m_list, &VirtualList::visibleFractionChanged, this, &ChatTranscript::markSeen);
    m_aheadFallback = new QTimer(this);
    m_aheadFallback->setSingleShot(true);
    m_aheadFallback->setInterval(50);
    connect(m_aheadFallback, &QTimer::timeout, this, [this] {
        if (m_aheadWanted) scheduleAhead();
    });
    connect(m_list, &VirtualList::laidOut, this, [this] {
        m_aheadWanted = true;
        m_aheadFallback->start();
    });
    m_list->viewport()->installEventFilter(this);
    // While messages land in quick succession (a catch-up) the rows take the timeline once per
    // frame, as it is by then, rather than once per batch of messages.
    m_timelinePacer = new FramePacer(
        [this] {
            const MessageState& state = m_container.read(messageProvider(m_options.sessionId)).state();
            // The rows take these items knowing whether what they held before was a read timeline.
            const bool seeded = state.seeded;
            onTimeline(state.items);
            m_seeded = seeded;
        },
        this);
    m_timeline = container.listen(messageProvider(m_options.sessionId), [this](auto&&) { m_timelinePacer->changed(); });
}

ChatTranscript::~ChatTranscript() {
    m_alive.kill();
    m_timelinePacer->cancel();
    m_flashTimer.cancel();
    // The rows go with their contents: nothing is kept aside any more.
    m_tearingDown = true;
    m_list->setModel(nullptr);
    delete m_keptHolder;
    // The rows leave the selection area while the options they read still exist.
    delete m_selectionArea;
}

QString ChatTranscript::listKeyOf(const QString& rowKey) { return QStringLiteral("msg-") + rowKey; }

ProviderContainer& ChatTranscript::containerRef() const { return m_container; }

QString ChatTranscript::selfId() const { return *m_container.read(currentUserIdProvider); }

ChatTranscript::RowSpec ChatTranscript::rowSpecAt(qsizetype index) const {
    RowSpec rowPlan;
    rowPlan.message = m_items[index];
    rowPlan.isMine = rowPlan.message.senderId == selfId();
    rowPlan.rowKey = msgRowKeyId(rowPlan.message);
    rowPlan.showTimestamp = rowShowsTimestamp(m_items, index);
    rowPlan.kind = computeRowSpec(rowPlan.message, m_options.isGroup, rowPlan.isMine, m_options.peerId);
    rowPlan.hideAvatars = m_options.hideAvatars;
    return rowPlan;
}

std::function<void()> ChatTranscript::failedRetryFor(const Message& message) const {
    const QString clientId = *message.clientMsgId;
    const QString target = m_options.isGroup ? m_options.sessionId : m_options.peerId.value_or(QString());
    MessageNotifier& timeline = m_container.read(messageProvider(m_options.sessionId));
    if (target.isEmpty() || !timeline.canResendFailed(clientId)) return {};
    const QString type = m_options.isGroup ? QStringLiteral("group") : QStringLiteral("direct");
    ProviderContainer* container = &m_container;
    const QString chatId = m_options.sessionId;
    return [container, chatId, clientId, target, type] {
        MessageNotifier& notifier = container->read(messageProvider(chatId));
        fireAndForget(notifier.resendFailedMessage(clientId, target, type), QStringLiteral("transcript_resend_failed"));
    };
}

QWidget* ChatTranscript::buildRowWidget(const RowSpec& rowPlan, QWidget* parent) {
    const Message& message = rowPlan.message;
    switch (rowPlan.kind) {
    case RowKind::systemNotice: return makeSystemNoticeBubble(m_container, message.metaKind().value_or(QString()), parent);
    case RowKind::permissionResult: return makePermissionResultBubble(m_container, message, parent);
    case RowKind::systemEvent: return makeSystemEventBubble(m_container, message, parent);
    case RowKind::systemUnsupported: {
        SystemLinePillOptions options;
        options.texts = [metadata = message.metadata] {
            return SystemLineTexts{resolveSystemText(metadata ? metadata->get() : Json::object())};
        };
        return new SystemLinePill(m_container, options, parent);
    }
    case RowKind::mediaPlaceholder: return new MediaPlaceholderBubble(m_container, message, rowPlan.isMine, parent);
    case RowKind::injectedSystem: return makeSystemMessageBubble(m_container, message, parent);
    case RowKind::recallNotice: {
        auto reedit = m_options.onReeditRecalled;
        return makeRecallNoticeRow(m_container, message, [reedit](const Message& recalled) {
            if (reedit) reedit(recalled);
        }, parent);
    }
    case RowKind::message: break;
    }
    DesktopMessageBubbleOptions options;
    options.message = message;
    options.isMine = rowPlan.isMine;
    options.showTimestamp = rowPlan.showTimestamp;
    // A failed own message without a client id gets no callbacks here: the bubble then offers
    // deleting it by its id, so it can still leave the transcript.
    if (rowPlan.isMine && message.localStatus == LocalStatus::failed && message.clientMsgId &&
        !message.clientMsgId->isEmpty()) {
        MessageNotifier& timeline = m_container.read(messageProvider(m_options.sessionId));
        const QString clientId = *message.clientMsgId;
        ProviderContainer* container = &m_container;
        const QString chatId = m_options.sessionId;
        options.onDeleteFailed = [container, chatId, clientId] {
            container->read(messageProvider(chatId)).deleteFailedMessage(clientId);
        };
        options.onRetry = failedRetryFor(message);
        options.failedReason = timeline.failedReasonFor(clientId);
    }
    if (m_options.isGroup) options.onAvatarMention = m_options.onAvatarMention;
    options.isGroup = m_options.isGroup;
    const AliveToken alive = m_alive.token();
    options.onQuoteTap = [this, alive](const QString& id) {
        if (alive) jumpToMessage(id);
    };
    // Text selected in a bubble is text selected in the chat, like the selection area's.
    options.onTextSelectionChanged = [this, alive](bool selected) {
        if (alive) m_container.set(chatTextSelectionActiveProvider(m_options.sessionId), selected);
    };
    options.onDelete = m_options.onDelete;
    options.onEnterSelection = m_options.onEnterSelection;
    options.hideAvatars = rowPlan.hideAvatars;
    return new DesktopMessageBubble(m_container, std::move(options), parent);
}

bool ChatTranscript::keepContent(const RowSpec& rowPlan, QWidget* content) {
    if (m_tearingDown) return false;
    if (rowPlan.kind != RowKind::message || textOf(rowPlan.message).size() < kCostlyTextLength) {
        // Kept until the turn after the frame, which deletes it unless its row is still near.
        if (!m_keptHolder || content->parentWidget() == m_keptHolder) return false;
        content->setParent(m_keptHolder);
        m_ahead.append({rowPlan, content});
        m_aheadWanted = true;
        return true;
    }
    if (!m_keptHolder) {
        m_keptHolder = new QWidget(this);
        m_keptHolder->hide();
    }
    m_kept.removeIf([](const auto& kept) { return kept.second.isNull(); });
    while (m_kept.size() >= kKeptContents) {
        if (QWidget* oldest = m_kept.takeFirst().second) oldest->deleteLater();
    }
    content->setParent(m_keptHolder);
    m_kept.append({rowPlan, content});
    return true;
}

QWidget* ChatTranscript::takeKeptContent(const RowSpec& rowPlan) {
    for (auto* pool : {&m_kept, &m_ahead}) {
        for (qsizetype i = 0; i < pool->size(); ++i) {
            if (!((*pool)[i].first == rowPlan)) continue;
            QPointer<QWidget> content = pool->takeAt(i).second;
            if (content) return content.data();
        }
    }
    return nullptr;
}

bool ChatTranscript::isKept(const RowSpec& rowPlan) const {
    for (const auto* pool : {&m_kept, &m_ahead})
        for (const auto& [kept, content] : *pool)
            if (content && kept == rowPlan) return true;
    return false;
}

bool ChatTranscript::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list->viewport() && event->type() == QEvent::Paint && m_aheadWanted) scheduleAhead();
    // At the top a wheel turned up moves no offset: it asks for the older page itself, unless the
    // history is known to begin there.
    if (watched == m_list->viewport() && event->type() == QEvent::Wheel &&
        static_cast<QWheelEvent*>(event)->angleDelta().y() > 0)
        maybeLoadOlder(false);
    return QWidget::eventFilter(watched, event);
}

void ChatTranscript::scheduleAhead() {
    if (m_aheadQueued || m_tearingDown) return;
    m_aheadQueued = true;
    const AliveToken alive = m_alive.token();
    // Queued from the frame's paint, so it runs once the frame is done.
    postMicrotask(this, [this, alive] {
        if (!alive || m_tearingDown) return;
        m_aheadQueued = false;
        runAhead();
    });
}

void ChatTranscript::runAhead() {
    m_aheadWanted = false;
    int first = -1;
    int last = -1;
    for (const VirtualList::BuiltRow& row : m_list->builtRows()) {
        if (row.index >= m_items.size()) continue;
        if (first < 0 || row.index < first) first = row.index;
        last = std::max(last, row.index);
    }
    if (first < 0) return;
    const qsizetype count = m_items.size();
    const qsizetype from = std::max<qsizetype>(0, first - kBuildAheadRows);
    const qsizetype to = std::min<qsizetype>(count - 1, last + kBuildAheadRows);
    QHash<QString, qsizetype> nearby;
    for (qsizetype i = from; i <= to; ++i) nearby.insert(m_listKeys[i], i);

    // Contents whose row went far, or shows something else now, are let go of here, between
    // frames, rather than in the frame that released them.
    for (qsizetype i = m_ahead.size() - 1; i >= 0; --i) {
        const auto& [rowPlan, content] = m_ahead[i];
        const qsizetype index = nearby.value(listKeyOf(rowPlan.rowKey), -1);
        const bool near = index >= first - 2 * kAheadRows && index <= last + 2 * kAheadRows;
        if (content && near && index >= 0 && rowSpecAt(index) == rowPlan) continue;
        if (content) delete content.data();
        m_ahead.removeAt(i);
    }

    // While a flood of new rows is built a few a frame, rows ahead would be built for rows it
    // scrolls past, and shown on top of the frame's share once ready: none until it has settled.
    if (m_list->pacedRowsWaiting() > 0) return;
    if (!m_keptHolder) {
        m_keptHolder = new QWidget(this);
        m_keptHolder->hide();
    }
    const int width = m_list->viewport()->width();
    const auto build = [&](qsizetype index) {
        const RowSpec rowPlan = rowSpecAt(index);
        if (isKept(rowPlan)) return false;
        QWidget* content = buildRowWidget(rowPlan, m_keptHolder);
        // Measured now at the list's width, which the row gives its content: the text blocks keep
        // their heights per width, so the row's own measure later reads them.
        if (content->hasHeightForWidth()) content->heightForWidth(width);
        if (!keepContent(rowPlan, content)) {
            content->setParent(m_keptHolder);
            m_ahead.append({rowPlan, content});
        }
        return true;
    };
    const auto costly = [this](qsizetype index) {
        return !m_items[index].fragments.isEmpty() && textOf(m_items[index]).size() >= kCostlyTextLength;
    };

    // A costly row farther out first: it is built alone, in a turn of its own.
    for (qsizetype distance = kAheadRows + 1; distance <= kBuildAheadRows; ++distance) {
        const qsizetype index = m_scrollDirection > 0 ? last + distance : first - distance;
        if (index < from || index > to || !costly(index)) continue;
        // Room is made only by dropping content kept for rows far from here.
        if (m_kept.size() >= kKeptContents) {
            bool roomy = false;
            for (const auto& [kept, content] : std::as_const(m_kept))
                roomy = roomy || !content || !nearby.contains(listKeyOf(kept.rowKey));
            if (!roomy) break;
        }
        if (build(index)) {
            m_aheadWanted = true;
            scheduleAhead();
            return;
        }
        break;
    }

    QElapsedTimer spent;
    spent.start();
    const int ahead = m_scrollDirection > 0 ? kAheadRows : kAheadRowsBehind;
    const int behind = m_scrollDirection > 0 ? kAheadRowsBehind : kAheadRows;
    for (int distance = 1; distance <= std::max(ahead, behind); ++distance) {
        for (const qsizetype index : {last + distance, first - distance}) {
            const bool below = index > last;
            if (distance > (below ? ahead : behind) || index < 0 || index >= count) continue;
            if (costly(index) && m_kept.size() >= kKeptContents) continue;
            build(index);
            if (spent.elapsed() >= kAheadBudget.count()) {
                // The rest on a later turn, so the next frame is not held up.
                m_aheadWanted = true;
                scheduleAhead();
                return;
            }
        }
    }
}

void ChatTranscript::setSelectionHook(TranscriptSelectionHook hook) {
    m_selection = std::move(hook);
    selectionChanged();
}

void ChatTranscript::selectionChanged() {
    for (const VirtualList::BuiltRow& row : m_list->builtRows())
        if (auto* widget = dynamic_cast<TranscriptRow*>(m_list->rowWidget(row.key))) widget->applyWrappers();
}

void ChatTranscript::setHideAvatars(bool hide) {
    if (hide == m_options.hideAvatars) return;
    m_options.hideAvatars = hide;
    // The row plans now differ from the built rows' ones, so binding again builds their bubbles anew.
    m_list->modelReset();
}

QWidget* ChatTranscript::rowWidget(const QString& rowKey) const { return m_list->rowWidget(listKeyOf(rowKey)); }

QWidget* ChatTranscript::rowContent(const QString& rowKey) const {
    auto* row = dynamic_cast<TranscriptRow*>(rowWidget(rowKey));
    return row ? row->content() : nullptr;
}

// ---- the timeline ---------------------------------------------------------------------------

void ChatTranscript::onTimeline(const QList<Message>& items) {
    if (items == m_items) return;
    if (!items.isEmpty()) {
        if (m_following) m_historyAnchor = std::make_pair(items.last().emittedAt, items.last().id);
    }
    applyItems(items);
    if (!items.isEmpty() && !m_following) recomputeNewMsgCount();
}

void ChatTranscript::applyItems(const QList<Message>& items) {
    const QList<Message> old = std::exchange(m_items, items);
    const QList<QString> oldKeys = std::exchange(m_listKeys, {});
    m_listKeys.reserve(m_items.size());
    for (const Message& message : std::as_const(m_items)) m_listKeys.append(listKeyOf(msgRowKeyId(message)));

    qsizetype shift = 0;
    const qsizetype oldCount = oldKeys.size();
    const qsizetype newCount = m_listKeys.size();
    const auto changedRows = [this, &old](qsizetype newFirst, qsizetype oldFirst, qsizetype count) {
        for (qsizetype i = 0; i < count; ++i)
            if (!(m_items[newFirst + i] == old[oldFirst + i])) m_list->rowsChanged(int(newFirst + i), 1);
    };
    if (oldCount == newCount) {
        changedRows(0, 0, newCount);
    } else if (oldCount == 0 && newCount > 0 && m_seeded && m_following) {
        // The chat had no messages when its timeline was read: these are new ones, paced like
        // any others below a view that follows them (a first page still loading is built at
        // once).
        m_list->rowsInsertedPaced(0, int(newCount));
    } else if (oldCount == 0 || newCount == 0) {
        m_list->modelReset();
    } else if (newCount > oldCount) {
        const qsizetype at = m_listKeys.indexOf(oldKeys.first());
        if (at >= 0 && at + oldCount <= newCount && m_listKeys.mid(at, oldCount) == oldKeys) {
            if (at > 0) m_list->rowsInserted(0, int(at));
            shift = at;
            // New messages below a view that follows them are built a few a frame, the newest
            // first; those a flood scrolls past at once are not built at all.
            if (const qsizetype added = newCount - at - oldCount; added > 0) {
                if (m_following) m_list->rowsInsertedPaced(int(at + oldCount), int(added));
                else m_list->rowsInserted(int(at + oldCount), int(added));
            }
            changedRows(at, 0, oldCount);
        } else {
            m_list->modelReset();
        }
    } else {
        const qsizetype at = oldKeys.indexOf(m_listKeys.first());
        if (at >= 0 && at + newCount <= oldCount && oldKeys.mid(at, newCount) == m_listKeys) {
            if (oldCount - at - newCount > 0) m_list->rowsRemoved(int(at + newCount), int(oldCount - at - newCount));
            if (at > 0) m_list->rowsRemoved(0, int(at));
            shift = -at;
            changedRows(0, at, newCount);
        } else {
            m_list->modelReset();
        }
    }
    placeCentre();
    // Time pills depend on each row's position, which older pages shift.
    rebindBuiltRows(shift);
}

void ChatTranscript::placeCentre() {
    const std::optional<qint64> at = m_historyAnchor ? std::optional<qint64>(m_historyAnchor->first) : std::nullopt;
    const std::optional<QString> id = m_historyAnchor ? std::optional<QString>(m_historyAnchor->second) : std::nullopt;
    const qsizetype split = historySplitIndex(m_items, at, id);
    m_list->setCentreAnchor(split < m_listKeys.size() ? m_listKeys[split] : kTranscriptEndKey, 1.0);
}

void ChatTranscript::rebindBuiltRows(qsizetype shift) {
    // Built rows carry the indexes of the last layout; the change moved them by `shift`.
    for (const VirtualList::BuiltRow& row : m_list->builtRows()) {
        const qsizetype index = row.index + shift;
        if (index < 0 || index >= m_items.size() || m_listKeys[index] != row.key) continue;
        if (auto* widget = dynamic_cast<TranscriptRow*>(m_list->rowWidget(row.key))) widget->bind(rowSpecAt(index));
    }
}

// ---- following and counting -----------------------------------------------------------------

void ChatTranscript::onMetricsChanged() {
    // The space below the last row always scrolls, as the view opens at the bottom; the bar shows
    // only once the rows themselves do not fit.
    const bool overflows = m_list->maxExtent() - m_list->minExtent() > kBottomSpace;
    const Qt::ScrollBarPolicy policy = overflows ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    if (!m_switchingBar && m_list->verticalScrollBarPolicy() != policy) {
        m_switchingBar = true;
        m_list->setVerticalScrollBarPolicy(policy);
        m_switchingBar = false;
    }
    if (!m_openedAtBottom && m_list->viewportHeight() > 0) {
        // Offsets count from the bottom edge once the viewport has a height.
        m_openedAtBottom = true;
        // The first page may land, and be scrolled, before this layout: a list still at its
        // anchor (offset 0) opens at the bottom, and a move made before stands and is looked at
        // below like any other (a view resting at the top asks for the older page).
        if (m_list->offset() == 0) {
            m_list->jumpTo(kBottomSpace);
            return;
        }
    }
    const qreal offset = m_list->offset();
    const bool scrolled = !m_lastOffset || *m_lastOffset != offset;
    if (m_lastOffset && *m_lastOffset != offset) m_scrollDirection = offset > *m_lastOffset ? 1 : -1;
    m_lastOffset = offset;
    // Not only a scroll brings the top near: the reader may rest there while the rows change
    // under them (the first page landing after the scroll, a page too short to fill the view).
    maybeLoadOlder(scrolled);
    updateNearBottom();
}

void ChatTranscript::updateNearBottom() {
    if (m_scrollingToBottom) return;
    const bool near = m_list->maxExtent() - m_list->offset() <= kFollowDistance;
    if (near == m_following) return;
    m_following = near;
    if (near) {
        m_newMessagesAnchor.reset();
        m_seenRows.clear();
    } else {
        // Read from here on: rows on screen are built at once again.
        m_list->buildPacedRows();
        m_newMessagesAnchor = m_items.isEmpty() ? std::nullopt : std::optional<QString>(m_items.last().id);
    }
    recomputeNewMsgCount();
}

void ChatTranscript::recomputeNewMsgCount() {
    m_newCount = m_following ? 0 : newUnreadBelow(m_items, m_newMessagesAnchor, selfId(), m_seenRows);
    updateCues();
}

void ChatTranscript::markSeen(const QString& listKey, qreal fraction) {
    if (m_following || !m_newMessagesAnchor || fraction <= 0 || !listKey.startsWith(QStringLiteral("msg-"))) return;
    // Only rows below the anchor count, and with nothing below it every row read is above: the
    // count, a walk over the whole timeline, stays 0.
    if (m_items.isEmpty() || m_items.last().id == *m_newMessagesAnchor) return;
    const QString rowKey = listKey.mid(4);
    if (rowKey.isEmpty() || m_seenRows.contains(rowKey)) return;
    m_seenRows.insert(rowKey);
    recomputeNewMsgCount();
}

NewMessagesPill* ChatTranscript::newMessagesPill() const { return m_pillShown ? m_pill : nullptr; }

ScrollToBottomButton* ChatTranscript::scrollToBottomButton() const { return m_buttonShown ? m_jumpButton : nullptr; }

void ChatTranscript::setCueShown(QWidget* cue, motion::OpacityMotion* fade, bool& shown, bool want) {
    if (want == shown) return;
    shown = want;
    if (want) {
        cue->show();
        cue->raise();
        fade->fadeTo(1.0, kCueTransition, motion::linear());
    } else {
        fade->fadeTo(0.0, kCueTransition, motion::linear());
    }
}

void ChatTranscript::updateCues() {
    const AliveToken alive = m_alive.token();
    const auto onTap = [this, alive] {
        if (alive) jumpToBottomFromPill();
    };
    const auto hideWhenFaded = [](QWidget* cue, motion::OpacityMotion* fade, const bool& shown) {
        QObject::connect(&fade->tween(), &motion::Tween::finished, cue, [cue, &shown] {
            if (!shown) cue->hide();
        });
    };
    if (m_newCount > 0 && !m_pill) {
        m_pill = new NewMessagesPill(m_newCount, onTap, this);
        m_pill->setObjectName(QStringLiteral("new-messages-pill"));
        m_pillFade = new motion::OpacityMotion(m_pill, 0.0);
        hideWhenFaded(m_pill, m_pillFade, m_pillShown);
    }
    if (m_pill) {
        if (m_newCount > 0) m_pill->setCount(m_newCount);
        setCueShown(m_pill, m_pillFade, m_pillShown, m_newCount > 0);
    }
    const bool wantButton = m_newCount == 0 && !m_following;
    if (wantButton && !m_jumpButton) {
        m_jumpButton = new ScrollToBottomButton(onTap, this);
        m_jumpButton->setObjectName(QStringLiteral("scroll-to-bottom-btn"));
        m_buttonFade = new motion::OpacityMotion(m_jumpButton, 0.0);
        hideWhenFaded(m_jumpButton, m_buttonFade, m_buttonShown);
    }
    if (m_jumpButton) setCueShown(m_jumpButton, m_buttonFade, m_buttonShown, wantButton);
    placeCues();
}

void ChatTranscript::placeCues() {
    if (m_pill) {
        const QSize size = m_pill->sizeHint();
        m_pill->setGeometry((width() - size.width()) / 2, height() - 12 - size.height(), size.width(), size.height());
    }
    if (m_jumpButton) {
        const QSize size = m_jumpButton->sizeHint().expandedTo(QSize(40, 40));
        m_jumpButton->setGeometry(width() - 16 - size.width(), height() - 12 - size.height(), size.width(),
                                  size.height());
    }
}

void ChatTranscript::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCues();
}

void ChatTranscript::scrollToBottom() {
    const AliveToken alive = m_alive.token();
    postMicrotask(this, [this, alive] {
        if (!alive || m_list->offset() >= m_list->maxExtent()) return;
        m_list->animateTo(m_list->maxExtent(), kScrollToBottomDuration, QEasingCurve(QEasingCurve::OutCubic));
        // On the way down the view is not near the bottom yet, but it is going there.
        m_scrollingToBottom = true;
        // Content that grew during the animation is caught up with at its end.
        connect(
            m_list, &VirtualList::scrollAnimationEnded, this,
            [this] {
                m_scrollingToBottom = false;
                if (m_list->offset() < m_list->maxExtent()) m_list->jumpTo(m_list->maxExtent());
            },
            Qt::SingleShotConnection);
    });
}

void ChatTranscript::jumpToBottomFromPill() {
    scrollToBottom();
    m_following = true;
    m_newMessagesAnchor.reset();
    m_seenRows.clear();
    m_newCount = 0;
    updateCues();
}

// ---- older pages ----------------------------------------------------------------------------

void ChatTranscript::maybeLoadOlder(bool scrolled) {
    if (m_loadingOlder || m_list->offset() > m_list->minExtent() + kLoadOlderDistance) return;
    if (!scrolled && (m_items.isEmpty() || m_historyStart == m_items.first().id)) return;
    fireAndForget(loadOlderNow(), QStringLiteral("transcript_load_older"));
}

QCoro::Task<void> ChatTranscript::loadOlderNow() {
    if (m_loadingOlder) co_return;
    m_loadingOlder = true;
    const AliveToken alive = m_alive.token();
    MessageNotifier& timeline = m_container.read(messageProvider(m_options.sessionId));
    QCoro::Task<MessageNotifier::OlderPage> load = timeline.loadOlder();
    MessageNotifier::OlderPage outcome = MessageNotifier::OlderPage::notLoaded;
    try {
        outcome = co_await std::move(load);
    } catch (...) {
        if (alive) m_loadingOlder = false;
        throw;
    }
    if (!alive) co_return;
    m_loadingOlder = false;
    // The page's rows are counted below and by the caller: they must be in, not waiting for the frame.
    m_timelinePacer->flush();
    // Only the timeline knows the history has no more: a load that did not run (a failed read,
    // nothing to page back from yet) says nothing about it, and the next look at the top asks again.
    if (outcome == MessageNotifier::OlderPage::historyStart && !m_items.isEmpty()) m_historyStart = m_items.first().id;
    if (outcome == MessageNotifier::OlderPage::notLoaded) co_return;
    // A scroll to the top while this page loaded was passed over, and a page that landed under a
    // still view moves no offset: once the list has laid out what came, look again.
    fireAndForget(lookForOlderAfterLayout(), QStringLiteral("transcript_load_older"));
}

QCoro::Task<void> ChatTranscript::lookForOlderAfterLayout() {
    const AliveToken alive = m_alive.token();
    co_await transcriptEndOfFrame();
    if (alive) maybeLoadOlder(false);
}

// ---- entry and jumps ------------------------------------------------------------------------

QCoro::Task<void> ChatTranscript::locateFirstUnreadOnEntry(QCoro::Task<std::optional<qint64>> watermarkTask) {
    if (m_entryLocated) co_return;
    m_entryLocated = true;
    if (!m_options.initialMessageId.isEmpty()) co_return;
    const QString self = selfId();
    if (self.isEmpty()) co_return;
    const AliveToken alive = m_alive.token();
    const std::optional<qint64> watermark = co_await std::move(watermarkTask);
    if (!alive || !watermark) co_return;
    co_await transcriptEndOfFrame();
    if (!alive) co_return;
    m_timelinePacer->flush();
    if (!firstUnreadMsgId(m_items, self, *watermark)) co_return;

    for (int page = 0; page < kReachBackPages; ++page) {
        if (windowReachesWatermark(m_items, *watermark)) break;
        const qsizetype before = m_items.size();
        co_await loadOlderNow();
        if (!alive) co_return;
        if (m_items.size() == before) break;
    }
    const std::optional<QString> first = firstUnreadMsgId(m_items, self, *watermark);
    if (!first) co_return;
    co_await transcriptEndOfFrame();
    if (!alive) co_return;
    if (rowWidget(*first)) {
        const std::optional<qreal> park = parkOffset(*first, 0.0);
        if (park && *park >= m_list->offset()) co_return;
    }

    m_firstUnreadRow = *first;
    if (auto* row = dynamic_cast<TranscriptRow*>(rowWidget(*first))) row->applyWrappers();
    co_await transcriptEndOfFrame();
    if (!alive) co_return;
    qsizetype index = -1;
    for (qsizetype i = 0; i < m_items.size() && index < 0; ++i)
        if (m_items[i].id == *first) index = i;
    if (index < 0) co_return;
    if (rowWidget(*first)) {
        const std::optional<qreal> park = parkOffset(*first, 0.0);
        if (!park || *park >= m_list->offset()) co_return;
        m_list->jumpTo(clampOffset(*park));
        co_return;
    }
    co_await ensureMessageVisible(*first, index, m_items.size(), 0.0, false, false, std::chrono::milliseconds(0));
}

void ChatTranscript::scheduleJumpToInitial(const QString& messageId) {
    m_options.initialMessageId = messageId;
    if (messageId.isEmpty()) return;
    const AliveToken alive = m_alive.token();
    postMicrotask(this, [this, alive, messageId] {
        if (alive) jumpToMessage(messageId);
    });
}

void ChatTranscript::jumpToMessage(const QString& messageId) {
    fireAndForget(scrollToOriginal(messageId), QStringLiteral("transcript_jump_to_message"));
}

QCoro::Task<void> ChatTranscript::scrollToOriginal(QString id) {
    const AliveToken alive = m_alive.token();
    m_timelinePacer->flush();
    const auto find = [this, &id]() -> qsizetype {
        for (qsizetype i = 0; i < m_items.size(); ++i)
            if (m_items[i].id == id) return i;
        return -1;
    };
    qsizetype index = find();
    for (int page = 0; index < 0 && page < kReachBackPages; ++page) {
        const qsizetype before = m_items.size();
        co_await loadOlderNow();
        if (!alive) co_return;
        if (m_items.size() == before) break;
        index = find();
    }
    if (index < 0) {
        showInfo(appL10n().chatOriginalTooOld());
        co_return;
    }
    co_await ensureMessageVisible(id, index, m_items.size());
}

QCoro::Task<void> ChatTranscript::ensureMessageVisible(QString id, qsizetype index, qsizetype count,
                                                       std::optional<qreal> alignment, bool announceMiss, bool flash,
                                                       std::optional<std::chrono::milliseconds> parkDuration) {
    const AliveToken alive = m_alive.token();
    // The row looked for may be one that a flood of new rows left for a later frame.
    if (m_list->pacedRowsWaiting() > 0) {
        m_list->buildPacedRows();
        co_await transcriptEndOfFrame();
        if (!alive) co_return;
    }
    // A row just built may still be measured again once its content knows its width, and its
    // height decides where it is parked: a frame passes before parking.
    if (rowWidget(id)) {
        co_await transcriptEndOfFrame();
        if (!alive || !rowWidget(id)) co_return;
        parkRow(id, alignment, parkDuration.value_or(kBuiltParkDuration));
        if (flash) flashHighlight(id);
        co_return;
    }
    const qreal fraction = count <= 1 ? 1.0 : std::clamp(qreal(index) / qreal(count - 1), 0.0, 1.0);
    m_list->jumpTo(clampOffset(m_list->minExtent() + (m_list->maxExtent() - m_list->minExtent()) * fraction));
    co_await transcriptEndOfFrame();

    constexpr qreal kInf = std::numeric_limits<qreal>::infinity();
    qreal lower = -kInf;
    qreal upper = kInf;
    for (int round = 0; round < kSearchRounds; ++round) {
        if (!alive) co_return;
        if (rowWidget(id)) {
            co_await transcriptEndOfFrame();
            if (!alive || !rowWidget(id)) co_return;
            parkRow(id, alignment, parkDuration.value_or(kSearchedParkDuration));
            if (flash) flashHighlight(id);
            co_return;
        }
        qsizetype target = -1;
        for (qsizetype i = 0; i < m_items.size() && target < 0; ++i)
            if (m_items[i].id == id) target = i;
        if (target < 0) break;

        int firstIndex = -1;
        int lastIndex = -1;
        QString firstKey;
        QString lastKey;
        for (const VirtualList::BuiltRow& row : m_list->builtRows()) {
            if (row.index >= m_items.size()) continue;
            if (firstIndex < 0 || row.index < firstIndex) {
                firstIndex = row.index;
                firstKey = row.key;
            }
            if (row.index > lastIndex) {
                lastIndex = row.index;
                lastKey = row.key;
            }
        }
        if (firstIndex < 0) break;
        const std::optional<qreal> firstOffset = parkOffset(firstKey.mid(4), 0.0);
        const std::optional<qreal> lastOffset = parkOffset(lastKey.mid(4), 0.0);
        if (target > lastIndex && lastOffset) lower = std::max(lower, *lastOffset);
        if (target < firstIndex && firstOffset) upper = std::min(upper, *firstOffset);

        const qreal minExtent = m_list->minExtent();
        const qreal maxExtent = m_list->maxExtent();
        const qreal current = m_list->offset();
        const qreal viewport = m_list->viewportHeight();
        const qreal averageRow = m_items.size() > 1 ? (maxExtent - minExtent) / qreal(m_items.size() - 1) : viewport;
        qreal estimate;
        if (firstIndex != lastIndex && firstOffset && lastOffset) {
            estimate = *lastOffset + qreal(target - lastIndex) * (*lastOffset - *firstOffset) / qreal(lastIndex - firstIndex);
        } else if (lastOffset) {
            estimate = *lastOffset + qreal(target - lastIndex) * averageRow;
        } else {
            estimate = target > lastIndex ? current + viewport : current - viewport;
        }
        qreal lo = std::max(lower, minExtent);
        qreal hi = std::min(upper, maxExtent);
        if (hi <= lo) {
            lower = -kInf;
            upper = kInf;
            lo = minExtent;
            hi = maxExtent;
        }
        if (hi > lo && !(estimate > lo && estimate < hi)) estimate = (lo + hi) / 2;
        estimate = clampOffset(estimate);
        if (std::abs(estimate - current) >= 1.0) {
            m_list->jumpTo(estimate);
        } else {
            qreal nudge = target > lastIndex ? current + viewport : current - viewport;
            if (hi > lo) nudge = std::clamp(nudge, lo, hi);
            nudge = clampOffset(nudge);
            if (std::abs(nudge - current) >= 1.0) m_list->jumpTo(nudge);
        }
        co_await transcriptEndOfFrame();
    }
    if (alive && announceMiss) showInfo(appL10n().chatJumpedNearOriginal());
}

std::optional<qreal> ChatTranscript::parkOffset(const QString& rowKey, qreal alignment) const {
    const QWidget* row = rowWidget(rowKey);
    if (!row || row->height() <= 0) return std::nullopt;
    const qreal gap = row->geometry().top();
    return m_list->offset() + gap - alignment * (m_list->viewportHeight() - row->height());
}

qreal ChatTranscript::jumpAlignment(const QString& rowKey) const {
    const QWidget* row = rowWidget(rowKey);
    if (!row || row->height() <= 0) return kShortRowAlignment;
    return row->height() > m_list->viewportHeight() ? 0.0 : kShortRowAlignment;
}

void ChatTranscript::parkRow(const QString& rowKey, std::optional<qreal> alignment, std::chrono::milliseconds duration) {
    if (!parkOffset(rowKey, 0.0)) return;
    // The list aims at the row itself, so rows measured on the way do not throw the landing off.
    m_list->ensureVisible(listKeyOf(rowKey), alignment.value_or(jumpAlignment(rowKey)), duration,
                          QEasingCurve(QEasingCurve::OutCubic));
}

qreal ChatTranscript::clampOffset(qreal offset) const {
    return std::clamp(offset, m_list->minExtent(), std::max(m_list->minExtent(), m_list->maxExtent()));
}

void ChatTranscript::flashHighlight(const QString& rowKey) {
    m_flashTimer.cancel();
    const std::optional<QString> previous = m_highlightedRow;
    ++m_flashToken;
    m_highlightedRow = rowKey;
    for (const std::optional<QString>& key : {previous, m_highlightedRow})
        if (key)
            if (auto* row = dynamic_cast<TranscriptRow*>(rowWidget(*key))) row->applyWrappers();
    const AliveToken alive = m_alive.token();
    m_flashTimer = m_scheduler->singleShot(kFlashDuration, this, [this, alive] {
        if (!alive || !m_highlightedRow) return;
        const QString key = *std::exchange(m_highlightedRow, std::nullopt);
        if (auto* row = dynamic_cast<TranscriptRow*>(rowWidget(key))) row->applyWrappers();
    });
}

void ChatTranscript::showInfo(const QString& text) {
    if (const std::shared_ptr<AppSnackService> snacks = *m_container.read(appSnackServiceProvider))
        snacks->showAppSnack(this, text, AppSnackType::info);
}

}  // namespace ostrel
