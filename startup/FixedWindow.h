#pragma once

class QWidget;

// Places a window in the middle of its screen (the whole screen, as the main window is placed).
void CenterForm(QWidget* window);

// Gives a top-level window of fixed size the frame of a fixed dialog: a caption and a close box,
// no minimise or maximise button, whatever the window manager. Qt's window hints alone do not
// reach every manager, so on X11 the window also announces itself as a helper window without
// those functions (window type and Motif hints), each time before it is mapped. Does nothing on
// other window systems, where the hints already give this frame.
void setFixedFrame(QWidget* window);
