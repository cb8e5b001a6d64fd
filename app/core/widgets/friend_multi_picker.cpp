/*
 * Builds the searchable entry list of a picker together with its rows. The options hold all
 * entries and the selected ids; refilter copies the entries whose name matches the query into
 * m_shown, and the Rows model reads that list live to create and bind row widgets for the virtual
 * list. A tap travels from the row through onToggle to the owner, whose answer comes back through
 * setSelectedIds and rebinds the rows. Because the model holds no copy, a change to m_shown must
 * be followed by a model reset. When no row is left, a placeholder takes the list's place in the
 * stack.
 */
#include "app/core/widgets/friend_multi_picker.h"

#include "app/core/theme/theme_context.h"
#include "app/core/utils/search_match.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/search_fields.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/widgets/virtual_list.h"
#include "app/l10n/app_localizations.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kPickerRowAvatarSize = 44;
constexpr int kPickerRowPaddingX = 16;
constexpr int kPickerRowPaddingY = 12;
constexpr int kPickerRowGap = 12;
// A number of its own, not computed from the others: the texts start at 16 + 44 + 12 = 72, so a
// change to the padding, avatar size or gap does not move the separator with it.
constexpr int kPickerSeparatorIndent = 76;

// A weight of 0 keeps the weight that the style itself brings; a positive one replaces it.
QFont pickerFont(const AppTextStyle& style, int weight = 0) {
    QFont font = ThemeContext::instance().font(style);
    if (weight > 0) font.setWeight(QFont::Weight(weight));
    return font;
}

/// One entry of the body: avatar, name over the optional subtitle, and the selection mark.
class FriendPickerRow final : public QWidget {
public:
    // Builds the child widgets without an entry. What depends on the entry arrives through bind,
    // so one row widget can be bound again to show something else.
    FriendPickerRow(ProviderContainer& container, QWidget* parent) : QWidget(parent), m_container(container) {
        setObjectName(QStringLiteral("friendPickerRow"));
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(kPickerRowPaddingX, kPickerRowPaddingY, kPickerRowPaddingX, kPickerRowPaddingY);
        row->setSpacing(kPickerRowGap);
        m_avatar = new PickerEntryAvatar(m_container, {}, kPickerRowAvatarSize, this);
        row->addWidget(m_avatar, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(2);
        m_name = new ElidedLabel({}, this);
        m_subtitle = new ElidedLabel({}, this);
        // The stretches above and below keep the texts centred beside the avatar, also when the
        // subtitle is hidden and the name stands alone.
        texts->addStretch(1);
        texts->addWidget(m_name);
        texts->addWidget(m_subtitle);
        texts->addStretch(1);
        row->addLayout(texts, 1);
        m_check = new PickerCheck(false, false, this);
        row->addWidget(m_check, 0, Qt::AlignVCenter);
        // Fonts and colours are set here rather than in bind because they depend on the theme and
        // not on the entry; rebinding a row leaves them alone.
        followTheme(this, [this] {
            const AppPalette palette = ThemeContext::instance().palette();
            m_name->setFont(pickerFont(AppTextStyles::bodyLarge()));
            m_name->setColor(palette.textPrimary);
            m_subtitle->setFont(pickerFont(AppTextStyles::bodySmall()));
            m_subtitle->setColor(palette.textSecondary);
            update();
        });
    }

    // Replaces everything the row took from its former entry. `locked` reaches only the selection
    // mark: a tap on a locked row is still reported, so the receiver of onToggle has to decide
    // what it means.
    void bind(const PickerEntry& entry, bool selected, bool locked, bool singleSelect, bool first,
              std::function<void(const QString&)> onToggle) {
        m_id = entry.id;
        m_selected = selected;
        m_first = first;
        m_onToggle = std::move(onToggle);
        m_avatar->setEntry(entry);
        m_name->setText(entry.name);
        m_subtitle->setText(entry.subtitle.value_or(QString()));
        // An absent and an empty subtitle count alike. The label is hidden rather than left blank,
        // so that it takes no height in the layout.
        m_subtitle->setVisible(entry.subtitle.has_value() && !entry.subtitle->isEmpty());
        m_check->setState(selected, locked);
        // With single selection an unselected row has no mark at all, not even the empty ring;
        // with multiple selection the mark is always there and only its look changes.
        m_check->setVisible(!singleSelect || selected);
        setAccessibleName(entry.name);
        update();
    }

    // The height is 12 * 2 + 44 = 68 with or without a subtitle, so rows do not differ in their
    // hint.
    QSize sizeHint() const override {
        return {kPickerRowPaddingX * 2 + kPickerRowAvatarSize, kPickerRowPaddingY * 2 + kPickerRowAvatarSize};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const AppPalette palette = ThemeContext::instance().palette();
        // Layers go from the bottom up: the selection colour, then one wash for press or hover,
        // then the separator, which would be tinted if it were drawn before the wash.
        painter.fillRect(rect(), m_selected ? palette.accentSoft : palette.surface);
        // Press is tested first because the pointer is normally also over a pressed row; the two
        // washes are never laid over each other.
        if (m_pressed) {
            painter.fillRect(rect(), palette.overlaySoft);
        } else if (underMouse()) {
            painter.fillRect(rect(), palette.inkHover);
        }
        // The separator belongs to the top edge of the lower row, so the first row goes without
        // one and nothing is drawn under the last.
        if (!m_first) painter.fillRect(QRect(kPickerSeparatorIndent, 0, width() - kPickerSeparatorIndent, 1), palette.border);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
        m_pressed = true;
        update();
    }
    // A toggle needs a left press that this row has seen and a release inside its bounds; dragging
    // out before letting go cancels it. The callback comes last, after the pressed look has been
    // cleared, because the receiver may answer by rebinding rows.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || !m_pressed) return QWidget::mouseReleaseEvent(event);
        m_pressed = false;
        update();
        if (rect().contains(event->position().toPoint()) && m_onToggle) m_onToggle(m_id);
    }
    void enterEvent(QEnterEvent*) override { update(); }
    // Leaving also forgets the press, so a release that follows it goes to the base class and
    // toggles nothing.
    void leaveEvent(QEvent*) override {
        m_pressed = false;
        update();
    }

private:
    ProviderContainer& m_container;
    PickerEntryAvatar* m_avatar;
    ElidedLabel* m_name;
    ElidedLabel* m_subtitle;
    PickerCheck* m_check;
    // The id is all that remains of the entry after bind; it is what onToggle reports.
    QString m_id;
    bool m_selected = false;
    bool m_first = true;
    bool m_pressed = false;
    std::function<void(const QString&)> m_onToggle;
};

}  // namespace

// ---- PickerEntryAvatar --------------------------------------------------------------------------

PickerEntryAvatar::PickerEntryAvatar(ProviderContainer& container, const PickerEntry& entry, qreal size,
                                     QWidget* parent)
    : QWidget(parent), m_container(container), m_entry(entry), m_size(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    // Called directly, because m_entry already holds the entry and setEntry would find nothing
    // changed and build no picture.
    rebuild();
}

void PickerEntryAvatar::setEntry(const PickerEntry& entry) {
    // Compares just the fields rebuild reads. A new subtitle, for example, is stored without
    // throwing away a picture that would come out the same.
    const bool same = entry.id == m_entry.id && entry.kind == m_entry.kind && entry.name == m_entry.name &&
                      entry.avatarUrl == m_entry.avatarUrl;
    m_entry = entry;
    if (!same) rebuild();
}

// Rounds up so that a fractional size is not cut off: 43.5 gives a side of 44.
QSize PickerEntryAvatar::sizeHint() const {
    const int side = qCeil(m_size);
    return {side, side};
}

void PickerEntryAvatar::rebuild() {
    // Null on the first call, which delete accepts. The branches below each assign a new picture,
    // so the deleted pointer is not left behind.
    delete m_picture;
    if (m_entry.kind == QLatin1String("group")) {
        m_picture = new GroupChatListAvatar(m_container, m_entry.id, m_size, false, this);
    } else if (m_entry.kind == QLatin1String("self")) {
        m_picture = new SelfNoteAvatar(m_container, m_size, this);
    } else {
        UnifiedAvatarOptions options;
        options.name = m_entry.name;
        options.isAgent = m_entry.kind == QLatin1String("agent");
        options.size = m_size;
        options.avatarUrl = m_entry.avatarUrl.value_or(QString());
        options.toneKey = m_entry.id;
        m_picture = new UnifiedAvatar(m_container, options, this);
    }
    m_picture->setGeometry(QRect(QPoint(0, 0), sizeHint()));
    // A child created under a parent that is already visible stays hidden until it is shown, which
    // is the case when setEntry rebuilds the picture later.
    m_picture->show();
}

// ---- PickerCheck --------------------------------------------------------------------------------

PickerCheck::PickerCheck(bool selected, bool locked, QWidget* parent)
    : QWidget(parent), m_selected(selected), m_locked(locked) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    repaintOnThemeChange(this);
}

void PickerCheck::setState(bool selected, bool locked) {
    // Rebinding often hands over the same state; returning here spares the repaint.
    if (selected == m_selected && locked == m_locked) return;
    m_selected = selected;
    m_locked = locked;
    update();
}

void PickerCheck::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    // Keeps the circle at its own size in the middle when the widget is given more room: at 24 ×
    // 24 it moves by 2 in both directions.
    const QRectF circle = QRectF(0, 0, kSize, kSize).translated((width() - kSize) / 2.0, (height() - kSize) / 2.0);
    // The ring is for marks that are neither selected nor locked. A locked mark is drawn filled
    // and checked even when it is not selected.
    if (!m_selected && !m_locked) {
        painter.setPen(QPen(palette.textTertiary, 1.5));
        painter.setBrush(Qt::NoBrush);
        // The inset is half of the 1.5 pen, so the outer edge of the ring matches the edge of the
        // filled circle and the mark does not grow or shrink on a toggle.
        painter.drawEllipse(circle.adjusted(0.75, 0.75, -0.75, -0.75));
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_locked ? palette.textTertiary : palette.accent);
    painter.drawEllipse(circle);
    // A 12 × 12 box around the centre: in a 20 × 20 widget the centre is (10, 10) and the box
    // starts at (4, 4).
    const QRectF glyph(circle.center() - QPointF(6, 6), QSizeF(12, 12));
    AppIcons::paint(painter, glyph, icons::kCheck, palette.onAccent);
}

// ---- FriendMultiPickerBody ----------------------------------------------------------------------

class FriendMultiPickerBody::Rows final : public VirtualListModel {
public:
    explicit Rows(FriendMultiPickerBody& body) : m_body(body) {}

    int count() const override { return int(m_body.m_shown.size()); }
    // The entry's id is the key, and rowFor passes an id to the list to find its row, so ids have
    // to be unique among the entries.
    QString key(int index) const override { return m_body.m_shown.at(index).id; }
    QWidget* createRow(int, QWidget* parent) override { return new FriendPickerRow(m_body.m_container, parent); }
    void bindRow(QWidget* row, int index) override {
        const PickerEntry& entry = m_body.m_shown.at(index);
        const PickerRowOptions& options = m_body.m_options.rowOptions;
        // The cast holds because createRow makes no other kind of row. Selection and lock are
        // looked up by id on each bind, which is why changed sets need only a rebind.
        static_cast<FriendPickerRow*>(row)->bind(entry, m_body.m_options.selectedIds.contains(entry.id),
                                                 options.lockedIds.contains(entry.id), options.singleSelect, index == 0,
                                                 m_body.m_options.onToggle);
    }

private:
    FriendMultiPickerBody& m_body;
};

FriendMultiPickerBody::FriendMultiPickerBody(ProviderContainer& container, FriendMultiPickerOptions options,
                                             QWidget* parent)
    : QWidget(parent), m_container(container), m_options(std::move(options)), m_rows(std::make_unique<Rows>(*this)) {
    setObjectName(QStringLiteral("friendMultiPickerBody"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* searchBox = new QWidget(this);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(16, 16, 0, 16);
    m_search = new AppBarSearchField(m_options.searchHint, [this](const QString& text) { applyQuery(text); }, false,
                                     nullptr, searchBox);
    searchRow->addWidget(m_search);
    column->addWidget(searchBox);

    QLabel* header = nullptr;
    // The header text is read once, here; without it no band is created and `header` stays null,
    // which the theme callback below checks.
    if (m_options.headerText) {
        header = new QLabel(*m_options.headerText, this);
        header->setObjectName(QStringLiteral("pickerHeaderBand"));
        header->setContentsMargins(16, 8, 16, 8);
        header->setAutoFillBackground(true);
        column->addWidget(header);
    }

    auto* listArea = new QWidget(this);
    m_stack = new QStackedLayout(listArea);
    m_list = new VirtualList(listArea);
    m_list->setFrameShape(QFrame::NoFrame);
    // The list gets its model while m_shown is still empty; the refilter at the end of the
    // constructor brings in the first rows.
    m_list->setModel(m_rows.get());
    m_placeholder = new QLabel(listArea);
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setWordWrap(true);
    m_placeholder->setContentsMargins(24, 24, 24, 24);
    m_stack->addWidget(m_list);
    m_stack->addWidget(m_placeholder);
    column->addWidget(listArea, 1);

    // Each palette starts as a copy of the widget's own and has only the needed roles changed. The
    // viewport fills its own background, so it is given the surface colour separately from the
    // body.
    followTheme(this, [this, header] {
        const AppPalette palette = ThemeContext::instance().palette();
        QPalette own = this->palette();
        own.setColor(QPalette::Window, palette.surface);
        setPalette(own);
        m_list->viewport()->setAutoFillBackground(true);
        QPalette viewport = m_list->viewport()->palette();
        viewport.setColor(QPalette::Window, palette.surface);
        m_list->viewport()->setPalette(viewport);
        if (header) {
            QPalette band = header->palette();
            band.setColor(QPalette::Window, palette.canvas);
            band.setColor(QPalette::WindowText, palette.textSecondary);
            header->setPalette(band);
            header->setFont(pickerFont(AppTextStyles::bodySmall(), 500));
        }
        QPalette muted = m_placeholder->palette();
        muted.setColor(QPalette::WindowText, palette.textTertiary);
        m_placeholder->setPalette(muted);
        m_placeholder->setFont(pickerFont(AppTextStyles::bodyMedium()));
    });
    // Has to come last, since it uses the list, the placeholder and the stack.
    refilter();
}

// Members are destroyed before the QWidget base deletes its children, so without the explicit
// delete m_rows would be gone while the list still existed.
FriendMultiPickerBody::~FriendMultiPickerBody() {
    // The list asks its model while it goes; it must go first.
    delete m_list;
}

// The current query stays in force and is applied to the new entries. Selected ids are not pruned,
// so the set may name entries that are no longer there.
void FriendMultiPickerBody::setEntries(QList<PickerEntry> entries) {
    m_options.entries = std::move(entries);
    refilter();
}

void FriendMultiPickerBody::setSelectedIds(QSet<QString> selectedIds) {
    m_options.selectedIds = std::move(selectedIds);
    // Selection plays no part in filtering, so refreshing the rows is enough and no model reset is
    // needed.
    m_list->rowsChanged(0, int(m_shown.size()));
}

QStringList FriendMultiPickerBody::shownIds() const {
    QStringList ids;
    for (const PickerEntry& entry : m_shown) ids.append(entry.id);
    return ids;
}

QLineEdit* FriendMultiPickerBody::searchField() const { return m_search->lineEdit(); }

QLabel* FriendMultiPickerBody::placeholder() const {
    return m_stack->currentWidget() == m_placeholder ? m_placeholder : nullptr;
}

QWidget* FriendMultiPickerBody::rowFor(const QString& id) const { return m_list->rowWidget(id); }

void FriendMultiPickerBody::applyQuery(const QString& text) {
    const QString query = text.trimmed();
    // Only a change after trimming counts: a space typed behind a word does not filter the list
    // again.
    if (query == m_query) return;
    m_query = query;
    refilter();
}

// Rebuilds m_shown in the entries' order, tells the list, then picks the page of the stack.
// Matching looks at the name and not at the subtitle.
void FriendMultiPickerBody::refilter() {
    m_shown.clear();
    for (const PickerEntry& entry : m_options.entries) {
        if (searchMatches(entry.name, m_query)) m_shown.append(entry);
    }
    m_list->modelReset();
    const AppLocalizations& texts = activeAppLocalizations();
    // Tested before m_shown, which is empty in both cases. Without entries the user reads the
    // empty text even with a query typed; with five entries of which none match, the no-match
    // text.
    if (m_options.entries.isEmpty()) {
        m_placeholder->setText(m_options.emptyText.value_or(texts.contactsEmpty()));
        m_stack->setCurrentWidget(m_placeholder);
    } else if (m_shown.isEmpty()) {
        m_placeholder->setText(m_options.noMatchText.value_or(texts.contactsNoMatch()));
        m_stack->setCurrentWidget(m_placeholder);
    } else {
        m_stack->setCurrentWidget(m_list);
    }
}

}  // namespace ostrel
