#pragma once

#include <QComboBox>

// The program's drop-down list. Change is raised both when the user picks an entry and when code
// sets the text, which is how the windows keep dependent controls in step.
class StyledComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit StyledComboBox(QWidget* parent = nullptr);

    void Clear() { clear(); }
    void AddItem(const QString& text) { addItem(text); }
    void RemoveItem(int index) { removeItem(index); }
    int ListIndex() const { return currentIndex(); }
    void SetListIndex(int index);
    int ListCount() const { return count(); }
    QString Text() const { return currentText(); }
    // A list that cannot be edited selects the entry of that text (none when it has none).
    void SetText(const QString& text);

signals:
    void Change();
};
