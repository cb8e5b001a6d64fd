/*
 * Keeps the user's screenshot directives and hot key in the preferences store and prepares them
 * for the overlay. Two notifiers hold the state; each loads from the store once, and each change
 * waits for that load before it publishes and saves. A derived provider pairs the directives with
 * the friends they address, and the toolbar chips are the pairs whose agent is present.
 * pushSnapConfigure brings it together by loading both notifiers and sending labels, chips and hot
 * key to the screenshot service.
 */
#include "app/features/screenshot/logic/snap_directives.h"

#include "app/core/providers/preferences_store_provider.h"
#include "app/core/services/platform/screenshot_service.h"
#include "app/core/services/shell/shell_services.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/provider_container.h"
#include "app/l10n/app_localizations.h"

#include <QHash>
#include <QUuid>

namespace ostrel {

namespace {

// Throws when there is no store, so callers can use the result without a null test. They fetch it
// anew for each operation and do not keep the reference across a wait.
Preferences& preferencesOf(const Ref& ref) {
    const std::shared_ptr<Preferences> preferences = *ref.read(preferencesStoreProvider);
    if (!preferences) throw AppException(QStringLiteral("the preferences store is not available"));
    return *preferences;
}

/// Only a non-empty string counts; it is kept as stored, untrimmed.
std::optional<QString> requiredString(const Json& json, std::string_view key) {
    std::optional<QString> text = jsonOptString(json, key);
    if (!text || text->isEmpty()) return std::nullopt;
    return text;
}

}  // namespace

// One missing field rejects the whole entry: an object with id and name but no agentId gives
// nullopt. Only the caption may be absent.
std::optional<SnapDirective> SnapDirective::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    std::optional<QString> id = requiredString(json, "id");
    std::optional<QString> name = requiredString(json, "name");
    std::optional<QString> agentId = requiredString(json, "agentId");
    if (!id || !name || !agentId) return std::nullopt;
    return SnapDirective{*id, *name, *agentId, jsonString(json, "caption")};
}

// The keys must stay the ones fromJson reads. Renaming "agentId" on one side alone would make each
// saved directive fail to load.
Json SnapDirective::toJson() const {
    Json json = Json::object();
    json["id"] = id;
    json["name"] = name;
    json["agentId"] = agentId;
    json["caption"] = caption;
    return json;
}

// ---- directives ------------------------------------------------------------------------------

QCoro::Task<void> SnapDirectivesNotifier::ensureLoaded() {
    // The store is read synchronously, so a load never stands half done for a later caller.
    if (m_loaded) co_return;
    Preferences& preferences = preferencesOf(ref());
    // Set after the store is found but before its text is parsed. A missing store throws with the
    // flag still clear, so a later call tries again; unreadable text is not tried twice and leaves
    // the list as it was.
    m_loaded = true;
    const QString stored = preferences.getString(kSnapDirectivesKey).value_or(QString());
    if (stored.isEmpty()) co_return;
    const std::optional<Json> parsed = parseJson(stored.toUtf8());
    if (!parsed || !parsed->is_array()) co_return;
    QList<SnapDirective> list;
    for (const Json& element : *parsed) {
        // Broken entries are skipped one by one and the good ones keep their order. The next
        // change saves only the entries that survived.
        if (std::optional<SnapDirective> directive = SnapDirective::fromJson(element)) list.append(std::move(*directive));
    }
    setState(std::move(list));
}

// The one place where a changed list is published and stored. The full array is rewritten each
// time, in list order, which is how a new order lasts into the next run.
void SnapDirectivesNotifier::publishAndPersist(QList<SnapDirective> next) {
    setState(std::move(next));
    Json array = Json::array();
    for (const SnapDirective& directive : state()) array.push_back(directive.toJson());
    preferencesOf(ref()).setString(kSnapDirectivesKey, dumpJsonString(array));
}

QCoro::Task<void> SnapDirectivesNotifier::add(QString name, QString agentId, QString caption) {
    // Loading has to come first here and in the other changes: appending to a list not yet loaded
    // would save the new entry alone and overwrite the directives already stored.
    auto loading = ensureLoaded();
    co_await std::move(loading);
    QList<SnapDirective> next = state();
    // Each directive gets a fresh id, so two with the same name and agent can still be edited and
    // removed separately.
    next.append(SnapDirective{QUuid::createUuid().toString(QUuid::WithoutBraces), name.trimmed(), agentId, caption.trimmed()});
    publishAndPersist(std::move(next));
}

QCoro::Task<void> SnapDirectivesNotifier::update(QString id, QString name, QString agentId, QString caption) {
    auto loading = ensureLoaded();
    co_await std::move(loading);
    QList<SnapDirective> next = state();
    for (SnapDirective& directive : next) {
        // Replaced in place, so the directive keeps its id and its position. An id that matches
        // nothing leaves the list unchanged, though it is still published and saved.
        if (directive.id == id) directive = SnapDirective{id, name.trimmed(), agentId, caption.trimmed()};
    }
    publishAndPersist(std::move(next));
}

QCoro::Task<void> SnapDirectivesNotifier::reorder(int oldIndex, int newIndex) {
    auto loading = ensureLoaded();
    co_await std::move(loading);
    QList<SnapDirective> next = state();
    // A bad source index ends without saving; a bad target index is clamped below.
    if (oldIndex < 0 || oldIndex >= next.size()) co_return;
    const SnapDirective moved = next.takeAt(oldIndex);
    // The target counts positions after the removal: moving 0 to 2 in A, B, C, D leaves B, C, D
    // and gives B, C, A, D. The upper bound is the shortened size, so a target of 9 becomes 3 and
    // appends.
    next.insert(std::clamp(newIndex, 0, int(next.size())), moved);
    publishAndPersist(std::move(next));
}

QCoro::Task<void> SnapDirectivesNotifier::remove(QString id) {
    auto loading = ensureLoaded();
    co_await std::move(loading);
    QList<SnapDirective> next;
    for (const SnapDirective& directive : state()) {
        // Builds a new list without the id; if no directive has it, the same entries are published
        // and saved again.
        if (directive.id != id) next.append(directive);
    }
    publishAndPersist(std::move(next));
}

// ---- hot key -----------------------------------------------------------------------------------

QCoro::Task<void> SnapHotkeyNotifier::ensureLoaded() {
    if (m_loaded) co_return;
    Preferences& preferences = preferencesOf(ref());
    m_loaded = true;
    const std::optional<qint64> modifiers = preferences.getInt(kSnapHotkeyModifiersKey);
    const std::optional<qint64> key = preferences.getInt(kSnapHotkeyKeyKey);
    // Both values must be stored and the key must not be 0, or the notifier keeps its initial hot
    // key. Modifiers of 0 are accepted.
    if (modifiers && key && *key != 0) setState(SnapHotkey{*modifiers, *key});
}

QCoro::Task<void> SnapHotkeyNotifier::set(qint64 modifiers, qint64 key) {
    // Settles the loaded flag first, so that no later ensureLoaded replaces the hot key chosen
    // here.
    auto loading = ensureLoaded();
    co_await std::move(loading);
    setState(SnapHotkey{modifiers, key});
    Preferences& preferences = preferencesOf(ref());
    preferences.setInt(kSnapHotkeyModifiersKey, modifiers);
    preferences.setInt(kSnapHotkeyKeyKey, key);
}

const NotifierProvider<SnapDirectivesNotifier> snapDirectivesProvider{
    QStringLiteral("snapDirectivesProvider"), [](Ref& ref) { return std::make_unique<SnapDirectivesNotifier>(ref); }};
const NotifierProvider<SnapHotkeyNotifier> snapHotkeyProvider{
    QStringLiteral("snapHotkeyProvider"), [](Ref& ref) { return std::make_unique<SnapHotkeyNotifier>(ref); }};

// ---- pairing with the friends ------------------------------------------------------------------

const Provider<QList<ResolvedSnapDirective>> resolvedSnapDirectivesProvider{
    QStringLiteral("resolvedSnapDirectivesProvider"), [](Ref& ref) {
        // Both sources are watched, so an edited directive and a changed friends list each cause a
        // new pairing.
        const QList<SnapDirective> directives = ref.watch(snapDirectivesProvider).state();
        const std::shared_ptr<const QList<Friendship>> friends = ref.watch(friendsProvider).state().valueOrNull();
        QList<ResolvedSnapDirective> resolved;
        resolved.reserve(directives.size());
        if (!friends) {
            // Until the list is known nobody is taken for gone: a placeholder stands for the agent.
            for (const SnapDirective& directive : directives) {
                Friendship placeholder;
                placeholder.id = directive.agentId;
                resolved.append({directive, placeholder});
            }
            return resolved;
        }
        QHash<QString, Friendship> byId;
        for (const Friendship& entry : *friends) byId.insert(entry.id, entry);
        for (const SnapDirective& directive : directives) {
            const auto found = byId.constFind(directive.agentId);
            // A directive whose agent is no longer a friend stays in the list without an agent, so
            // the result matches the directives one for one and in order. Leaving such entries out
            // is up to snapToolbarChips.
            resolved.append({directive, found == byId.constEnd() ? std::nullopt : std::optional<Friendship>(*found)});
        }
        return resolved;
    }};

// With directives for a1 and a2 and only a1 among the friends, one chip remains. Before the
// friends are known the placeholders count as agents, so both are shown.
QList<ResolvedSnapDirective> snapToolbarChips(ProviderContainer& container) {
    QList<ResolvedSnapDirective> chips;
    for (const ResolvedSnapDirective& entry : *container.read(resolvedSnapDirectivesProvider)) {
        if (entry.agent) chips.append(entry);
    }
    return chips;
}

// A label is not worth an error: a missing or disposed container and any exception, such as an
// absent preferences store, all give an empty string.
QCoro::Task<QString> snapHotkeyLabel(ProviderContainer* container) {
    try {
        if (!container || container->isDisposed()) co_return QString();
        auto loading = container->read(snapHotkeyProvider).ensureLoaded();
        co_await std::move(loading);
        if (container->isDisposed()) co_return QString();
        const SnapHotkey hotkey = container->read(snapHotkeyProvider).state();
        co_return ScreenshotService::describeHotkey(hotkey.modifiers, hotkey.key);
    } catch (...) {
        co_return QString();
    }
}

// The first string of each pair is a fixed key that does not change with the language; only the
// second is translated. pushSnapConfigure puts the pairs into a map, so a repeated key would lose
// its earlier text.
QList<std::pair<QString, QString>> snapOverlayLabels(const AppLocalizations& l10n) {
    return {
        {QStringLiteral("labelPen"), l10n.screenshotAnnotatePen()},
        {QStringLiteral("labelRect"), l10n.screenshotAnnotateRect()},
        {QStringLiteral("labelArrow"), l10n.screenshotAnnotateArrow()},
        {QStringLiteral("labelPenRed"), l10n.screenshotPenRed()},
        {QStringLiteral("labelPenWhite"), l10n.screenshotPenWhite()},
        {QStringLiteral("labelPenMask"), l10n.screenshotPenMask()},
        {QStringLiteral("labelUndo"), l10n.menuUndo()},
        {QStringLiteral("labelCopy"), l10n.menuCopy()},
        {QStringLiteral("labelSave"), l10n.commonSave()},
        {QStringLiteral("labelSendTo"), l10n.screenshotSendTo()},
        {QStringLiteral("labelSendToCurrent"), l10n.screenshotSendToCurrent()},
        {QStringLiteral("labelCancel"), l10n.commonCancel()},
        {QStringLiteral("labelMore"), l10n.commonMore()},
        {QStringLiteral("labelManage"), l10n.screenshotDirectiveManage()},
        {QStringLiteral("labelAddDirective"), QStringLiteral("\uFF0B ") + l10n.screenshotDirectiveAdd()},
        {QStringLiteral("labelSendPrefix"), l10n.screenshotDirectiveAgentLabel()},
        {QStringLiteral("labelSelfHint"), l10n.screenshotSelfHint()},
        {QStringLiteral("labelSelfHintKey"), l10n.screenshotSelfHintKey()},
    };
}

QCoro::Task<bool> pushSnapConfigure(ProviderContainer* container, const AppLocalizations& l10n) {
    // The texts are taken now: the catalogue may change language while the stores load.
    QVariantMap labels;
    for (const auto& [key, text] : snapOverlayLabels(l10n)) labels.insert(key, text);
    if (!container || container->isDisposed()) co_return false;
    // Both loads must finish before the state is read, or the overlay would be given the initial
    // hot key and an empty toolbar. The container is tested after each wait because it may be
    // disposed meanwhile.
    auto loadingHotkey = container->read(snapHotkeyProvider).ensureLoaded();
    co_await std::move(loadingHotkey);
    if (container->isDisposed()) co_return false;
    auto loadingDirectives = container->read(snapDirectivesProvider).ensureLoaded();
    co_await std::move(loadingDirectives);
    if (container->isDisposed()) co_return false;
    const SnapHotkey hotkey = container->read(snapHotkeyProvider).state();
    QVariantList directives;
    for (const ResolvedSnapDirective& chip : snapToolbarChips(*container)) {
        directives.append(QVariantMap{{QStringLiteral("id"), chip.directive.id},
                                      {QStringLiteral("name"), chip.directive.name},
                                      {QStringLiteral("agent"), chip.agentName()},
                                      {QStringLiteral("caption"), chip.directive.caption}});
    }
    // The service is a local of this coroutine, so the result is awaited here; handing the task on
    // unfinished would let the service end before the call does.
    const ScreenshotService service(*container->read(methodChannelBusProvider));
    auto configuring = service.configure(std::move(labels), std::move(directives), hotkey.key, hotkey.modifiers);
    co_return co_await std::move(configuring);
}

}  // namespace ostrel
