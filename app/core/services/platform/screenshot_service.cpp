/*
 * Exchanges screenshot requests and results with the host over one channel. Outgoing calls return
 * a fixed fallback when there is no bus, the call throws or the answer is not a bool, so callers
 * never see an exception from the channel. Results come the other way through a handler that
 * checks the arguments before passing them to the listener. Spelling a hot key is separate and
 * needs no bus.
 */
#include "app/core/services/platform/screenshot_service.h"

#include "app/framework/channels/method_channel.h"

#include <QKeySequence>

namespace ostrel {

namespace {

const QString kScreenshotChannel = QStringLiteral("screenshot");

/// Missing is "", a string is itself; any other kind is a fault of the sender.
QString stringArgument(const QVariantMap& arguments, const QString& key) {
    if (!arguments.contains(key)) return {};
    const std::optional<QString> text = channelString(arguments.value(key));
    // Thrown inside the channel handler, so the listener is not called with a half-read result.
    if (!text) throw PlatformException(QStringLiteral("BAD_ARGS"), key + QStringLiteral(" must be a string"));
    return *text;
}

/// The modifiers as the desktop writes them before a key ("Meta+Ctrl+"), in its own order.
QString modifierPrefix(qint64 modifiers) {
    // Translates the channel's bits into Qt's: 5 is 1 + 4, giving Alt and Shift.
    int mask = 0;
    if (modifiers & 1) mask |= Qt::AltModifier;
    if (modifiers & 2) mask |= Qt::ControlModifier;
    if (modifiers & 4) mask |= Qt::ShiftModifier;
    if (modifiers & 8) mask |= Qt::MetaModifier;
    if (mask == 0) return {};
    // A modifier mask needs a key to be spelled, so the letter A is added and its one character
    // cut off again: "Alt+Shift+A" leaves "Alt+Shift+".
    const QString spelled = QKeySequence(mask | Qt::Key_A).toString(QKeySequence::NativeText);
    return spelled.left(spelled.size() - 1);
}

QString keyName(qint64 key) {
    // Codes in this range match their ASCII characters, so 83 gives "S" and 48 gives "0".
    if (key >= 48 && key <= 90) return QString(QChar(char16_t(key)));
    // 112 gives F1 and 135 gives F24.
    if (key >= 112 && key <= 135) return QStringLiteral("F") + QString::number(key - 111);
    if (key == 32) return QStringLiteral("Space");
    if (key == 44) return QStringLiteral("PrintScreen");
    if (key == 192) return QStringLiteral("`");
    // A key without a name here is still shown, as hexadecimal: 186 becomes "0xBA".
    return QStringLiteral("0x") + QString::number(key, 16).toUpper();
}

}  // namespace

QCoro::Task<bool> ScreenshotService::configure(QVariantMap labels, QVariantList directives, qint64 hotkeyKey,
                                               qint64 hotkeyModifiers) const {
    if (!m_bus) co_return false;
    // The labels are the base of the argument map; a label named like one of the three keys below
    // would be overwritten.
    QVariantMap arguments = std::move(labels);
    arguments.insert(QStringLiteral("directives"), directives);
    arguments.insert(QStringLiteral("hotkeyKey"), hotkeyKey);
    arguments.insert(QStringLiteral("hotkeyModifiers"), hotkeyModifiers);
    try {
        auto calling = m_bus->invoke(ChannelSide::App, kScreenshotChannel, QStringLiteral("configure"), arguments);
        const QVariant answer = co_await std::move(calling);
        co_return channelBool(answer).value_or(false);
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<void> ScreenshotService::capture() const {
    if (!m_bus) co_return;
    try {
        auto calling = m_bus->invoke(ChannelSide::App, kScreenshotChannel, QStringLiteral("capture"),
                                     QVariantMap{{QStringLiteral("sendToCurrent"), true}});
        co_await std::move(calling);
    } catch (const std::exception&) {
    }
}

QCoro::Task<bool> ScreenshotService::hotkeyAvailable() const {
    if (!m_bus) co_return true;
    try {
        auto calling = m_bus->invoke(ChannelSide::App, kScreenshotChannel, QStringLiteral("hotkeyAvailable"), QVariant());
        const QVariant answer = co_await std::move(calling);
        // The fallback is the opposite of configure's: an unclear answer must not make the hot key
        // look unsupported.
        co_return channelBool(answer).value_or(true);
    } catch (const std::exception&) {
        co_return true;
    }
}

void ScreenshotService::setActionListener(ActionListener listener) const {
    if (!m_bus) return;
    // The handler captures the listener but not `this`, so it does not depend on the service
    // object staying alive.
    m_bus->setHandler(ChannelSide::App, kScreenshotChannel,
                      [listener = std::move(listener)](MethodCall call) -> QCoro::Task<QVariant> {
                          const std::optional<QVariantMap> arguments = channelMap(call.arguments);
                          if (call.method != QStringLiteral("onAction") || !arguments) co_return QVariant();
                          // All three values are read before the listener runs, so one of the
                          // wrong type stops the whole delivery.
                          const QString action = stringArgument(*arguments, QStringLiteral("action"));
                          const QString path = stringArgument(*arguments, QStringLiteral("path"));
                          const QString directiveId = stringArgument(*arguments, QStringLiteral("directiveId"));
                          if (listener) listener(action, path, directiveId);
                          co_return QVariant();
                      });
}

QString ScreenshotService::describeHotkey(qint64 modifiers, qint64 key) {
    // Key 0 means no hot key, so modifiers alone give no text.
    if (key == 0) return {};
    return modifierPrefix(modifiers) + keyName(key);
}

const Provider<SnapHotkeyLabelSource> snapHotkeyLabelSourceProvider{QStringLiteral("snapHotkeyLabelSourceProvider"),
                                                                   [](Ref&) { return SnapHotkeyLabelSource(); }};

}  // namespace ostrel
