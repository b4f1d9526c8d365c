/*
 * Raises Change when the user picks an entry through activated, and also when code sets the index
 * or text, which activated alone does not report.
 */
#include "ui/widgets/StyledComboBox.h"

#include <QLineEdit>

StyledComboBox::StyledComboBox(QWidget* parent) : QComboBox(parent) {
    setStyleSheet(QStringLiteral(
        "QComboBox { border: 1px solid #7DA1DA; border-radius: 2px; padding: 1px 6px;"
        " background: white; }"
        "QComboBox::drop-down { border-left: 1px solid #7DA1DA; width: 18px; }"));
    connect(this, &QComboBox::activated, this, &StyledComboBox::Change);
}

void StyledComboBox::SetListIndex(int index) {
    setCurrentIndex(index);
    emit Change();
}

void StyledComboBox::SetText(const QString& text) {
    if (isEditable())
        setEditText(text);
    else
        setCurrentIndex(findText(text));
    emit Change();
}
