#pragma once

class QWidget;

// Places a window in the middle of its screen (the whole screen, as the main window is placed),
// where the window system lets programs place windows (not under Wayland).
void CenterForm(QWidget* window);

// Gives a top-level window of fixed size the frame of a fixed dialog: a caption and a close box,
// no minimise or maximise button. Qt's window hints alone leave resizing among the window's
// functions, so on X11 the window also states its functions and decorations in the Motif hints,
// each time before it is mapped. Does nothing on other window systems.
void setFixedFrame(QWidget* window);
