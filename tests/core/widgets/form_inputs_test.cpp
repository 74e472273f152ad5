// The switch and the multi-line text input of the forms.

#include "core/widgets/app_switch.h"
#include "core/widgets/app_text_area.h"
#include "ui_test_fixture.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

namespace quorvel::test {
namespace {

using FormInputsTest = UiTest;

TEST_F(FormInputsTest, SwitchFlipsOnClickAndSpaceOnlyWhileEnabled)
{
    QWidget host;
    auto *toggle = new AppSwitch(true, &host);
    host.show();
    EXPECT_EQ(toggle->position(), 1.0);

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(toggle->position(), 0.0) << "the thumb follows (animations are instant here)";
    toggle->setFocus();
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_TRUE(toggle->isOn());

    toggle->setEnabled(false);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle->isOn());
}

TEST_F(FormInputsTest, TextAreaGrowsWithItsLinesUpToItsMaximumAndKeepsTheWholeText)
{
    QWidget host;
    host.resize(400, 300);
    auto *area = new AppTextArea(QStringLiteral("Disclaimer"), 3, &host);
    area->setGeometry(0, 0, 400, 200);
    host.show();
    const int oneLine = area->sizeHint().height();
    EXPECT_EQ(area->visibleLines(), 1);

    area->setText(QStringLiteral("one\ntwo"));
    EXPECT_EQ(area->visibleLines(), 2);
    EXPECT_GT(area->sizeHint().height(), oneLine);

    const QString many = QStringLiteral("one\ntwo\nthree\nfour\nfive");
    area->setText(many);
    EXPECT_EQ(area->visibleLines(), 3);
    EXPECT_EQ(area->text(), many);

    // A long line wraps over several lines at the field's width.
    area->setText(QStringLiteral("A long disclaimer that cannot fit on one line of a field this narrow. ").repeated(2));
    EXPECT_GE(area->visibleLines(), 2);

    area->setText(QString());
    EXPECT_EQ(area->visibleLines(), 1);
    EXPECT_EQ(area->sizeHint().height(), oneLine);
}

TEST_F(FormInputsTest, TabInATextAreaMovesOnInsteadOfTyping)
{
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    auto *area = new AppTextArea(QStringLiteral("Footer"), 2, &host);
    auto *next = new QLineEdit(&host);
    layout->addWidget(area);
    layout->addWidget(next);
    host.show();
    QApplication::setActiveWindow(&host);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    area->editor()->setFocus();
    QTest::keyClick(area->editor(), Qt::Key_Tab);
    EXPECT_EQ(area->text(), QString());
    EXPECT_TRUE(next->hasFocus());
}

} // namespace
} // namespace quorvel::test
