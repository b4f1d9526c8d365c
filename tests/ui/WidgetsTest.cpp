/*
 * Unit tests for the program's own widgets and skin pictures. Each widget is built on its own,
 * driven by sent events or direct calls, and checked by grabbing its painted image or counting its
 * signals with QSignalSpy. Picture buttons get a generated four-colour sprite, so the frame on
 * screen is known by the colour at its centre. The skin test checks the shipped pictures' sizes at
 * both densities. The message box and file dialog are answered without a person, by a queued click
 * and a replaced chooser, and the dialog test puts the previous chooser back.
 */
#include "tests/fixtures/TestSupport.h"
#include "ui/widgets/BorderFrame.h"
#include "ui/widgets/CommonDialog.h"
#include "ui/widgets/ListHeader.h"
#include "ui/widgets/MessageBoxEx.h"
#include "ui/widgets/PictureButton.h"
#include "ui/widgets/ProgressBar.h"
#include "ui/widgets/StyledComboBox.h"
#include "ui/widgets/StyledTextBox.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Skin pictures are read from the build's binary folder; for example, skin("guide.png") gives
// binDir() + "/skin/guide.png".
QString skin(const QString& name) {
    return testsupport::binDir() + QStringLiteral("/skin/") + name;
}

// Four frames of one colour each, so that the frame on screen can be told by its colour.
QPixmap fourColourSprite() {
    // A 40x10 strip in which frame f fills columns f*10 to f*10+9. The centre (5,5) of a 10x10
    // button therefore lies inside whichever frame is drawn. The frames are red, green, blue and
    // gray in that order.
    QImage sprite(40, 10, QImage::Format_RGB32);
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::gray};
    for (int f = 0; f < 4; ++f) {
        for (int x = 0; x < 10; ++x)
            for (int y = 0; y < 10; ++y)
                sprite.setPixelColor(f * 10 + x, y, colours[f]);
    }
    return QPixmap::fromImage(sprite);
}

TEST(PictureButton, ShowsTheFrameOfItsStateAndKeepsCheckedForTheHandler) {
    testsupport::TempDir dir;
    const QString sprite = dir.file(QStringLiteral("b.png"));
    ASSERT_TRUE(fourColourSprite().save(sprite));
    PictureButton button(QStringLiteral("Go"));
    button.resize(10, 10);
    ASSERT_TRUE(button.loadPictures(sprite));
    // Grabs the whole button and reads its centre pixel, which tells the frame by its colour.
    auto shown = [&] { return button.grab().toImage().pixelColor(5, 5); };

    // A fresh enabled button shows the first frame.
    EXPECT_EQ(shown(), QColor(Qt::red));
    QSignalSpy entered(&button, &PictureButton::MouseEnter);
    // Only the MouseEnter signal is checked here; the test never expects the green frame.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(entered.count(), 1);
    // Both pressed and checked show the third, blue frame.
    button.setDown(true);
    EXPECT_EQ(shown(), QColor(Qt::blue));
    button.setDown(false);
    button.SetChecked(true);
    EXPECT_EQ(shown(), QColor(Qt::blue));
    // A click reports itself and leaves the selection to whoever handles it.
    QSignalSpy clicked(&button, &QPushButton::clicked);
    // The click must not toggle the checked state: Checked stays true, and the handler decides.
    button.click();
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(button.Checked());
    button.setEnabled(false);
    EXPECT_EQ(shown(), QColor(Qt::gray));

    PictureButton plain(QStringLiteral("Go"));
    // A missing file makes loadPictures fail and leaves the button with no pictures.
    EXPECT_FALSE(plain.loadPictures(dir.file(QStringLiteral("missing.png"))));
    EXPECT_FALSE(plain.hasPictures());
}

TEST(Skin, EveryButtonPictureHasFourFramesOfItsSizeAtBothDensities) {
    const struct {
        const char* name;
        QSize size;
    } buttons[] = {
        {"btn_minimize", {22, 21}}, {"btn_exit", {22, 21}},    {"btn_guide", {78, 69}},
        {"btn_download", {80, 69}}, {"btn_convert", {80, 69}}, {"btn_options", {80, 69}},
        {"btn_about", {80, 69}},    {"btn_sites", {80, 69}},   {"btn_start", {51, 56}},
        {"btn_stop", {52, 56}},     {"btn_delete", {47, 56}},  {"btn_location", {51, 56}}};
    // Each sprite has four frames side by side, and @2x doubles both sides. For example, btn_exit
    // at 22x21 must be 88x21 and 176x42.
    for (const auto& b : buttons) {
        const QString name = QLatin1String(b.name);
        EXPECT_EQ(QImage(skin(name + QStringLiteral(".png"))).size(),
                  QSize(b.size.width() * 4, b.size.height()))
            << b.name;
        EXPECT_EQ(QImage(skin(name + QStringLiteral("@2x.png"))).size(),
                  QSize(b.size.width() * 8, b.size.height() * 2))
            << b.name;
    }
    EXPECT_EQ(QImage(skin(QStringLiteral("bg_korvala.bmp"))).size(), QSize(800, 500));
    EXPECT_EQ(QImage(skin(QStringLiteral("guide.png"))).size(), QSize(754, 314));

    // The two tray pictures differ at a glance: many pixels, by much.
    const QImage on(skin(QStringLiteral("monitor_on.png")));
    const QImage off(skin(QStringLiteral("monitor_off.png")));
    ASSERT_EQ(on.size(), QSize(16, 16));
    ASSERT_EQ(off.size(), QSize(16, 16));
    // Counts the pixels whose summed red, green and blue differences exceed 120. More than 60 of
    // the 256 pixels, about a quarter, must differ.
    int different = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const QColor a = on.pixelColor(x, y), b = off.pixelColor(x, y);
            different += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                                     std::abs(a.blue() - b.blue()) >
                                 120
                             ? 1
                             : 0;
        }
    }
    EXPECT_GT(different, 60);
}

TEST(ListHeader, PaintsTheBandInTheListColoursAndCanBeSwitchedOff) {
    QStandardItemModel model(1, 2);
    model.setHorizontalHeaderLabels({QStringLiteral("Name   "), QStringLiteral("Size")});
    ListHeader header;
    header.setModel(&model);
    header.resize(200, 40);
    header.show();
    // The height follows ListHeader::kBand even though the widget was resized to 40.
    EXPECT_EQ(header.height(), ListHeader::kBand);
    const QImage painted = header.grab().toImage();
    EXPECT_EQ(painted.pixelColor(150, 2), ListHeader::kBackground);
    // Some text is drawn in the title colour; none in red while the pointer is away.
    bool titleInk = false;
    // Looks for any pixel exactly in kText in the left 100 columns, where the first titles are
    // drawn.
    for (int x = 0; x < 100; ++x)
        for (int y = 0; y < painted.height(); ++y)
            titleInk = titleInk || painted.pixelColor(x, y) == ListHeader::kText;
    EXPECT_TRUE(titleInk);
    EXPECT_EQ(header.textColor(0), ListHeader::kText);

    // A move with no button at (10,5) lies over the first section. It must highlight section 0
    // alone: section 1 keeps kText.
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 5), QPointF(10, 5), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(header.viewport(), &move);
    EXPECT_EQ(header.highlightedSection(), 0);
    EXPECT_EQ(header.textColor(0), ListHeader::kHighlightText);
    EXPECT_EQ(header.textColor(1), ListHeader::kText);

    // With painting off, the sampled pixel no longer has the band colour.
    header.setPainting(false);
    EXPECT_NE(header.grab().toImage().pixelColor(150, 2), ListHeader::kBackground);
}

TEST(BorderFrame, IsWhiteInsideAOnePixelBorder) {
    BorderFrame frame;
    frame.resize(30, 20);
    const QImage painted = frame.grab().toImage();
    // The corners (0,0) and (29,19) are in the border colour, and (1,1) just inside is white, so
    // the border is one pixel wide.
    EXPECT_EQ(painted.pixelColor(0, 0), QColor(0x7D, 0xA1, 0xDA));
    EXPECT_EQ(painted.pixelColor(29, 19), QColor(0x7D, 0xA1, 0xDA));
    EXPECT_EQ(painted.pixelColor(1, 1), QColor(Qt::white));
}

TEST(StyledControls, ReportChangesFromCodeAndFromTheUser) {
    StyledComboBox list;
    QSignalSpy changed(&list, &StyledComboBox::Change);
    list.AddItem(QStringLiteral("a"));
    list.AddItem(QStringLiteral("b"));
    list.AddItem(QStringLiteral("c"));
    EXPECT_EQ(list.ListCount(), 3);
    // Selecting from code counts as a change: the first Change.
    list.SetText(QStringLiteral("b"));
    EXPECT_EQ(list.ListIndex(), 1);
    EXPECT_EQ(changed.count(), 1);
    // Emitting activated stands in for the user's pick: the second Change.
    emit list.activated(2); // the user's pick
    EXPECT_EQ(changed.count(), 2);
    // After removing "a" the items are b and c. RemoveItem and SetListIndex together add exactly
    // one Change.
    list.RemoveItem(0);
    list.SetListIndex(0);
    EXPECT_EQ(list.Text(), QStringLiteral("b"));
    EXPECT_EQ(changed.count(), 3);
    list.Clear();
    EXPECT_EQ(list.ListCount(), 0);

    StyledTextBox box;
    QSignalSpy boxChanged(&box, &StyledTextBox::Change);
    QSignalSpy clicks(&box, &StyledTextBox::Click);
    QSignalSpy doubleClicks(&box, &StyledTextBox::DblClick);
    box.setText(QStringLiteral("x"));
    EXPECT_EQ(boxChanged.count(), 1);
    box.resize(80, 20);
    // A release alone counts as a click, with no press before it. The double-click event counts
    // once as a DblClick.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&box, &release);
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&box, &twice);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(doubleClicks.count(), 1);

    ProgressBar bar;
    // The default range is 0 to 100.
    EXPECT_EQ(bar.minimum(), 0);
    EXPECT_EQ(bar.maximum(), 100);
}

TEST(MessageBoxEx, AnswersWithTheIndexOfTheReplacedCaption) {
    MessageBoxEx box(QMessageBox::Question, QStringLiteral("Exit"), QStringLiteral("Stop all?"),
                     {QStringLiteral("Yes"), QStringLiteral("No")});
    box.setCaption(0, QStringLiteral("Stop all"));
    EXPECT_EQ(box.captions(), QStringList({QStringLiteral("Stop all"), QStringLiteral("No")}));
    // A zero-delay timer runs once ask() has entered the dialog's event loop, and clicks the
    // button by its caption.
    QTimer::singleShot(0, &box, [&box] {
        for (QAbstractButton* b : box.buttons()) {
            if (b->text() == QLatin1String("No"))
                b->click();
        }
    });
    // The answer is the button's index in the caption list, so replacing caption 0 does not shift
    // "No" from index 1.
    EXPECT_EQ(box.ask(), 1);
}

TEST(CommonDialog, ReportsTheChosenPathAndKeepsTheProposalOnCancel) {
    std::vector<CommonDialog::Request> asked;
    QString answer = QStringLiteral("/home/u/clip.mp4");
    // Replaces the system dialog with a lambda that records each request and returns answer. The
    // previous chooser is restored at the end.
    const auto previous = CommonDialog::setChooser([&](const CommonDialog::Request& r) {
        asked.push_back(r);
        return answer;
    });
    CommonDialog dialog;
    dialog.DialogTitle = QStringLiteral("Save as");
    dialog.Filter = QStringLiteral("MP4 (*.mp4)");
    dialog.FileName = QStringLiteral("clip.mp4");
    EXPECT_TRUE(dialog.ShowSave());
    EXPECT_EQ(dialog.FileName, answer);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, CommonDialog::Kind::Save);
    EXPECT_EQ(asked[0].fileName, QStringLiteral("clip.mp4"));
    EXPECT_EQ(asked[0].filter, QStringLiteral("MP4 (*.mp4)"));

    // An empty answer acts as a cancel: ShowFolder returns false and FileName keeps the path from
    // the save.
    answer.clear();
    EXPECT_FALSE(dialog.ShowFolder());
    EXPECT_EQ(dialog.FileName, QStringLiteral("/home/u/clip.mp4"));
    EXPECT_EQ(asked[1].kind, CommonDialog::Kind::Folder);
    CommonDialog::setChooser(previous);
}

} // namespace
