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

// Writes the X11 properties that window managers read for the frame. Qt writes its own when it
// creates the native window or its flags change, never when it maps it, so writing them just
// before each showing keeps them.
void announceFixedFrame(QWidget* window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Other platforms (offscreen, for one) may answer for X11 without an X connection.
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || QGuiApplication::platformName() != QLatin1String("xcb") ||
        !window->internalWinId())
        return;
    const auto id = xcb_window_t(window->internalWinId());

    // A toolbar is the one helper type that every EWMH manager frames with a caption and a close
    // box but offers neither minimise nor maximise for (a utility or dialog type keeps minimise
    // under some managers, which ignore the Motif functions for it).
    const xcb_atom_t type = internAtom(connection, "_NET_WM_WINDOW_TYPE_TOOLBAR");
    const xcb_atom_t typeProperty = internAtom(connection, "_NET_WM_WINDOW_TYPE");
    if (type != XCB_ATOM_NONE && typeProperty != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, typeProperty, XCB_ATOM_ATOM, 32,
                            1, &type);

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
