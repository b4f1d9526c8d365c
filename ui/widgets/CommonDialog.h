#pragma once

#include <QString>

#include <functional>

class QWidget;

// The folder, file-open and file-save dialogs behind one object, as the windows use them: set the
// title, filter and proposed name, show a dialog, read FileName. The chooser is replaceable, so
// that a choice can be made without a desktop.
class CommonDialog {
public:
    enum class Kind { Folder, Open, Save };
    struct Request {
        Kind kind = Kind::Open;
        QString title;
        QString filter;   // "MP4 files (*.mp4);;All files (*)"; unused for folders
        QString fileName; // proposed name or start folder
        QWidget* parent = nullptr;
    };
    // Returns the chosen path, or an empty text when the user cancelled.
    using Chooser = std::function<QString(const Request&)>;

    // Returns the previous chooser; an empty one restores the real dialogs.
    static Chooser setChooser(Chooser chooser);

    QString DialogTitle;
    QString Filter;
    // In: the proposed name (or start folder). Out: the chosen path; unchanged on cancel.
    QString FileName;

    // Each returns true when a path was chosen.
    bool ShowFolder(QWidget* parent = nullptr);
    bool ShowOpen(QWidget* parent = nullptr);
    bool ShowSave(QWidget* parent = nullptr);

private:
    bool show(Kind kind, QWidget* parent);
};
