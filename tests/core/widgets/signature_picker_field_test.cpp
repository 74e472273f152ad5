/*
 * Tests for the signature picker field, each built in the home of a fresh window with a scripted
 * file picker that supplies the dialog's answer. pick() is a coroutine task driven by runTask, and
 * the onPicked callback stores the bytes in m_picked, so whether it holds a value tells whether a
 * file was accepted. Refusals and errors are read back as the navigator's floating message. The
 * cases cover the kind and size rules, a cancelled or failing dialog, an unreadable file, disabled
 * buttons, the status text, and a dialog answered after the field was destroyed.
 */
#include "core/widgets/signature_picker_field.h"

#include "core/widgets/app_button.h"
#include "core/widgets/file_picker.h"
#include "core/widgets/floating_messages.h"
#include "support/scripted_file_picker.h"
#include "support/test_support.h"
#include "support/ui_test.h"

#include <QTest>
#include <QVBoxLayout>

namespace quorvel::test {
namespace signature_picker_field_test {
namespace {

class SignaturePickerTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        QWidget *home = openWindow().home();
        m_field = new SignaturePickerField(home);
        auto *layout = new QVBoxLayout(home);
        layout->addWidget(m_field);
        layout->addStretch();
        // m_picked stays empty unless the field hands over bytes, so has_value() is the acceptance
        // check every case relies on.
        m_field->setOnPicked([this](const QByteArray &bytes) { m_picked = bytes; });
        // Lets the new field and layout settle before a test clicks or measures anything.
        QCoreApplication::processEvents();
    }

    QString shownMessage() const { return floatingMessage(window()->navigator()); }

    ScriptedFilePicker m_picker;
    SignaturePickerField *m_field = nullptr;
    // An optional tells "nothing picked" apart from a pick of empty bytes.
    std::optional<QByteArray> m_picked;
};

struct PickCase
{
    const char *name;
    const char *fileName;
    qint64 size;
    bool accepted;
    const char *message;
};

// Makes gtest print the case's name rather than the raw bytes of the struct.
void PrintTo(const PickCase &c, std::ostream *os)
{
    *os << c.name;
}

class SignaturePickRules : public SignaturePickerTest, public ::testing::WithParamInterface<PickCase>
{
};

TEST_P(SignaturePickRules, KindAndSize)
{
    const PickCase &c = GetParam();
    // The picker's next answer is a file with the case's name and exactly c.size bytes.
    m_picker.path = m_picker.fileOfSize(QString::fromLatin1(c.fileName), c.size);
    runTask(m_field->pick());
    EXPECT_EQ(m_picked.has_value(), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(m_picked->size(), c.size);
    } else {
        EXPECT_EQ(window()->navigator()->messenger()->currentKind(), MessageKind::Failure);
    }
    EXPECT_EQ(shownMessage(), QString::fromLatin1(c.message));
}

// 5242880 is 5 × 1024 × 1024: that size is accepted and one byte more is refused. "scan.png.gif"
// shows that only the text after the last point decides the kind.
INSTANTIATE_TEST_SUITE_P(Signature, SignaturePickRules,
    ::testing::Values(PickCase {"Png", "signature.png", 1000, true, ""},
        PickCase {"UpperCaseJpg", "PHOTO.JPG", 1000, true, ""}, PickCase {"Jpeg", "scan.jpeg", 1000, true, ""},
        PickCase {"Webp", "scan.webp", 1000, true, ""},
        PickCase {"LastPointCounts", "scan.png.gif", 1000, false, "Please choose a PNG, JPG, JPEG, or WEBP image."},
        PickCase {"NoPoint", "signature", 1000, false, "Please choose a PNG, JPG, JPEG, or WEBP image."},
        PickCase {"Pdf", "signature.pdf", 1000, false, "Please choose a PNG, JPG, JPEG, or WEBP image."},
        PickCase {"ExactlyFiveMegabytes", "big.png", 5242880, true, ""},
        PickCase {"OneByteMore", "big.png", 5242881, false, "Image must be smaller than 5 MB."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SignaturePickerTest, ACancelledDialogSaysNothing)
{
    // With no path the picker answers nothing, as a cancelled dialog does.
    m_picker.path.reset();
    runTask(m_field->pick());
    EXPECT_FALSE(m_picked.has_value());
    EXPECT_EQ(shownMessage(), QString());
}

TEST_F(SignaturePickerTest, ADialogThatCannotOpenIsReported)
{
    m_picker.fails = true;
    runTask(m_field->pick());
    EXPECT_EQ(shownMessage(), QStringLiteral("Unable to open the file picker. Please try again."));
}

TEST_F(SignaturePickerTest, AFileThatCannotBeReadIsReportedNotCrashed)
{
    // The picker answers with a path to a file that cannot be read.
    m_picker.path = m_picker.filePath(QStringLiteral("vanished.png"));
    runTask(m_field->pick());
    EXPECT_FALSE(m_picked.has_value());
    EXPECT_EQ(shownMessage(), QStringLiteral("Unable to read the selected image. Please try again."));
}

TEST_F(SignaturePickerTest, TheButtonsRunThePickingStepsUnlessDisabled)
{
    m_picker.path = m_picker.fileOfSize(QStringLiteral("s.png"), 10);
    auto *add = m_field->findChild<AppButton *>();
    ASSERT_EQ(add->text(), QStringLiteral("Add Signature"));
    // While disabled, a click must not open the picker at all, so opened stays 0.
    m_field->setEnabled(false);
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(m_picker.opened, 0);
    m_field->setEnabled(true);
    QTest::mouseClick(add, Qt::LeftButton);
    // Picking runs after the click returns, so the test waits for the callback before counting the
    // openings.
    ASSERT_TRUE(processEventsUntil([&] { return m_picked.has_value(); }));
    EXPECT_EQ(m_picker.opened, 1);
}

TEST_F(SignaturePickerTest, ShowsWhatIsOnFileWithoutThePicture)
{
    EXPECT_FALSE(m_field->showsBox());
    m_field->setHasSavedSignature(true);
    EXPECT_TRUE(m_field->showsBox());
    EXPECT_EQ(m_field->statusText(), QStringLiteral("Signature on file"));
    // Bytes that are no image still change the status, because the field reports the state and
    // never decodes the picture.
    m_field->setNewSignatureBytes(QByteArray("not a picture"));
    EXPECT_EQ(m_field->statusText(), QStringLiteral("New signature selected"));

    bool removed = false;
    m_field->setOnRemove([&] { removed = true; });
    for (AppButton *button : m_field->findChildren<AppButton *>()) {
        if (button->text() == QStringLiteral("Remove"))
            QTest::mouseClick(button, Qt::LeftButton);
    }
    EXPECT_TRUE(removed);
}

TEST_F(SignaturePickerTest, NoMessageOnceTheFieldIsGone)
{
    // A .gif would normally be refused with a message, so an empty message later shows the refusal
    // was dropped because the field was gone.
    m_picker.path = m_picker.fileOfSize(QStringLiteral("x.gif"), 10);
    auto *screen = new QWidget;
    auto *field = new SignaturePickerField(screen);
    window()->navigator()->push(screen);
    // The dialog is answered only after the form was closed.
    class LatePicker : public FilePicker
    {
    public:
        Completion<std::optional<QString>> answer;
        QCoro::Task<std::optional<QString>> pickImage(QWidget *) override { co_return co_await answer; }
    } late;
    FilePicker::setCurrentForTesting(&late);
    bool finished = false;
    // The coroutine runs until it waits on the held answer; finished shows that it still ran to
    // its end.
    [](SignaturePickerField *f, bool *done) -> QCoro::Task<> {
        co_await f->pick();
        *done = true;
    }(field, &finished);
    window()->navigator()->pop();
    // Delivers the deferred deletes so the popped screen and its field are really destroyed before
    // the answer arrives.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Resumes the suspended pick only now, after its field no longer exists.
    late.answer.setValue(m_picker.path);
    EXPECT_TRUE(finished);
    EXPECT_EQ(shownMessage(), QString());
    // Makes the fixture's picker current again in place of the local one, which goes out of scope.
    FilePicker::setCurrentForTesting(&m_picker);
}

// The kind is the lowercased text after the last point of the file name. A point in a folder name
// does not count, and a name without a point gives an empty kind, which is refused.
TEST(SignatureFileKind, TextAfterTheLastPointLowerCased)
{
    EXPECT_EQ(SignaturePickerField::fileKind(QStringLiteral("/home/a.b/PHOTO.JPG")), QStringLiteral("jpg"));
    EXPECT_EQ(SignaturePickerField::fileKind(QStringLiteral("/home/a.b/signature")), QString());
    EXPECT_EQ(SignaturePickerField::fileKind(QStringLiteral("archive.tar.GZ")), QStringLiteral("gz"));
    EXPECT_FALSE(SignaturePickerField::isAcceptedKind(QString()));
    EXPECT_FALSE(SignaturePickerField::isAcceptedKind(QStringLiteral("gif")));
}

} // namespace
} // namespace signature_picker_field_test
} // namespace quorvel::test
