/*
 * Routes the three dialog kinds through one show step: it asks the installed chooser, or the Qt
 * file dialogs when none is set, and stores a non-empty answer in FileName.
 */
#include "ui/widgets/CommonDialog.h"

#include <QFileDialog>

namespace {
// A function-local static, so the chooser exists on first use and is shared by every CommonDialog.
CommonDialog::Chooser& chooser() {
    static CommonDialog::Chooser instance;
    return instance;
}

QString realDialog(const CommonDialog::Request& r) {
    switch (r.kind) {
    case CommonDialog::Kind::Folder:
        return QFileDialog::getExistingDirectory(r.parent, r.title, r.fileName);
    case CommonDialog::Kind::Open:
        return QFileDialog::getOpenFileName(r.parent, r.title, r.fileName, r.filter);
    case CommonDialog::Kind::Save:
        return QFileDialog::getSaveFileName(r.parent, r.title, r.fileName, r.filter);
    }
    // Reached only for a kind outside the enum; the empty answer is then treated as a cancel.
    return QString();
}
} // namespace

CommonDialog::Chooser CommonDialog::setChooser(Chooser next) {
    // Handing back the old chooser lets a caller put it back later, for example after installing
    // its own for a test.
    Chooser previous = std::move(chooser());
    chooser() = std::move(next);
    return previous;
}

bool CommonDialog::ShowFolder(QWidget* parent) {
    return show(Kind::Folder, parent);
}
bool CommonDialog::ShowOpen(QWidget* parent) {
    return show(Kind::Open, parent);
}
bool CommonDialog::ShowSave(QWidget* parent) {
    return show(Kind::Save, parent);
}

bool CommonDialog::show(Kind kind, QWidget* parent) {
    const Request request{kind, DialogTitle, Filter, FileName, parent};
    const QString chosen = chooser() ? chooser()(request) : realDialog(request);
    if (chosen.isEmpty())
        return false;
    FileName = chosen;
    return true;
}
