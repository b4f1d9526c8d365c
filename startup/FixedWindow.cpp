#include "startup/FixedWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

void CenterForm(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    window->move(area.left() + (area.width() - window->width()) / 2,
                 area.top() + (area.height() - window->height()) / 2);
}

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, quint16(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Writes the Motif hints that window managers read for the frame: move and close only, a border,
// a caption and its menu. Qt writes its own (with resize) when it creates the native window or its
// flags change, never when it maps it, so writing them just before each showing keeps ours.
// The window type stays Qt's helper type: the one type that drops minimise under every manager
// (a toolbar) cannot be focused by a click under some of them.
void announceFixedFrame(QWidget* window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Other platforms (offscreen, for one) may answer for X11 without an X connection.
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || QGuiApplication::platformName() != QLatin1String("xcb") ||
        !window->internalWinId())
        return;
    const auto id = xcb_window_t(window->internalWinId());

    // Motif hints: flags, functions, decorations, input mode, status.
    enum : quint32 {
        FlagFunctions = 1,
        FlagDecorations = 2,
        FuncMove = 4,
        FuncClose = 32,
        DecorBorder = 2,
        DecorTitle = 8,
        DecorMenu = 16,
    };
    const quint32 hints[5] = {FlagFunctions | FlagDecorations, FuncMove | FuncClose,
                              DecorBorder | DecorTitle | DecorMenu, 0, 0};
    const xcb_atom_t motif = internAtom(connection, "_MOTIF_WM_HINTS");
    if (motif != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, motif, motif, 32, 5, hints);
    xcb_flush(connection);
}

class FixedFrameKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The show event comes after the native window exists and before it is mapped.
        if (event->type() == QEvent::Show)
            announceFixedFrame(static_cast<QWidget*>(watched));
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void setFixedFrame(QWidget* window) {
    window->installEventFilter(new FixedFrameKeeper(window));
    if (window->isVisible())
        announceFixedFrame(window);
}
