#pragma once

#include <QAbstractNativeEventFilter>
#include <QList>
#include <functional>
#include <memory>

namespace ostrel::host {

/// A system-wide key combination that starts a capture from anywhere. Keys and modifiers use the
/// hot-key encoding App sends: key 65-90 "A"-"Z", 48-57 "0"-"9", 112-123 F1-F12; modifier bits
/// 1 Alt (Option), 2 Control, 4 Shift, 8 Meta (Command).
class GlobalHotKey {
public:
    virtual ~GlobalHotKey() = default;
    /// Whether this session can have global shortcuts at all.
    virtual bool available() const = 0;
    /// Drops the current combination and takes `key` with `modifiers`; false when the key cannot be
    /// mapped or the desktop refuses it (none is held then).
    virtual bool registerKey(qint64 key, qint64 modifiers) = 0;
    /// Drops the current combination.
    virtual void unregisterKey() = 0;
    /// Called on every press of the held combination.
    void setOnPressed(std::function<void()> onPressed) { m_onPressed = std::move(onPressed); }

protected:
    void pressed() const {
        if (m_onPressed) m_onPressed();
    }

private:
    std::function<void()> m_onPressed;
};

/// The X11 keysym of a hot-key number, 0 when the number is none of the encoding's keys.
quint32 hotKeySym(qint64 key);
/// The X11 modifier mask of the encoding's modifier bits (Alt→Mod1, Meta→Mod4).
quint16 hotKeyX11Modifiers(qint64 modifiers);

/// Passive key grabs on every root window of the application's X connection. Each combination is
/// also grabbed with Caps Lock, Num Lock and both, so the locks never swallow it.
class X11GlobalHotKey final : public GlobalHotKey, public QAbstractNativeEventFilter {
public:
    X11GlobalHotKey();
    ~X11GlobalHotKey() override;

    bool available() const override;
    bool registerKey(qint64 key, qint64 modifiers) override;
    void unregisterKey() override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    /// True while a combination is grabbed.
    bool active() const { return !m_grabs.isEmpty(); }

private:
    struct Grab {
        quint32 root;
        quint16 modifiers;
    };
    quint8 m_keycode = 0;
    quint16 m_modifiers = 0;
    QList<Grab> m_grabs;
};

/// The hot key of this session: the X11 one on an X11 desktop, the desktop portal's global
/// shortcuts inside a Wayland session (a backend that is never available when the portal offers
/// none).
std::unique_ptr<GlobalHotKey> createGlobalHotKey();

/// True inside a Wayland session, also when Qt itself runs on XWayland.
bool waylandSession();

}  // namespace ostrel::host
