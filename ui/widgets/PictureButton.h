#pragma once

#include <QPixmap>
#include <QPushButton>

// A button drawn from pictures: normal, hover, pressed and disabled. A sprite file holds the four
// frames side by side; a twin named "<name>@2x.png" is used on high-density screens. Checked is
// the program's own selection mark (it shows the pressed picture); unlike a checkable button, a
// click never changes it, the click handler decides. Without pictures the button draws itself as
// a plain push button with its text.
class PictureButton : public QPushButton {
    Q_OBJECT

public:
    explicit PictureButton(const QString& text = QString(), QWidget* parent = nullptr);

    // spritePath: the 1x sprite ("…/btn_guide.png"). Returns false when it cannot be read.
    bool loadPictures(const QString& spritePath);
    bool hasPictures() const { return !m_sprite.isNull(); }

    bool Checked() const { return m_checked; }
    void SetChecked(bool checked);

    enum class Face { Normal, Hover, Pressed, Disabled };
    // The picture the button shows now.
    Face face() const;

signals:
    // The pointer entered the button.
    void MouseEnter();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPixmap m_sprite;
    QPixmap m_sprite2x;
    bool m_checked = false;
};

// The program's grouping of controls: a control's "Tag" property ("speed", "mnu") names the
// group that a handler enables, disables, shows or hides as a whole.
inline const char* const kTagProperty = "Tag";
