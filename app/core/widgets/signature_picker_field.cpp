#include "core/widgets/signature_picker_field.h"

#include "core/async/shared_task.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/utils/image_processor.h"
#include "core/widgets/app_button.h"
#include "core/widgets/file_picker.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/painting.h"
#include "core/widgets/text_label.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace quorvel {

// The 40-pixel preview: the new picture scaled into the square, or a pen on white.
class SignaturePreview : public QWidget
{
public:
    explicit SignaturePreview(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(40, 40);
    }

    void setBytes(const std::optional<QByteArray> &bytes)
    {
        m_image = QImage();
        if (bytes) {
            // Only a small preview is needed: read it scaled down, so a huge picture costs little.
            try {
                m_image = ImageProcessor::decodeScaled(*bytes, 2 * width());
            } catch (const ImageProcessingError &) {
                // Not a picture the decoder reads: the pen stands in for it.
            }
        }
        update();
    }

    bool showsPicture() const { return !m_image.isNull(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 6, 6);
        painter.setClipPath(clip);
        painter.fillRect(rect(), AppTheme::white);
        if (!m_image.isNull()) {
            const QSize fitted = m_image.size().scaled(size(), Qt::KeepAspectRatio);
            const QRect target(
                (width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height());
            painter.drawImage(target, m_image);
        } else {
            MaterialIcons::paint(painter, QRectF(11, 11, 18, 18), QStringLiteral("draw_rounded"), AppTheme::muted);
        }
    }

private:
    QImage m_image;
};

SignaturePickerField::SignaturePickerField(QWidget *parent)
    : QWidget(parent)
{
    m_addButton = new AppButton(
        QStringLiteral("Add Signature"), AppButton::Variant::Outlined, QStringLiteral("draw_rounded"), this);
    m_addButton->setPadding(QMargins(16, 12, 16, 12));
    m_addButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_box = new RoundedBox(AppTheme::lightFill, AppTheme::border, 12, this);
    m_preview = new SignaturePreview(m_box);
    m_status = makeLabel(QString(), AppTextStyles::caption(), m_box);
    m_replace = new AppButton(QStringLiteral("Replace"), AppButton::Variant::Text, QString(), m_box);
    m_remove = new AppButton(QStringLiteral("Remove"), AppButton::Variant::Text, QString(), m_box);
    m_remove->setAccent(AppTheme::dangerRed);
    auto *row = new QHBoxLayout(m_box);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(0);
    row->addWidget(m_preview);
    row->addSpacing(10);
    row->addWidget(m_status, 1);
    row->addWidget(m_replace);
    row->addSpacing(6);
    row->addWidget(m_remove);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_addButton);
    layout->addWidget(m_box);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    connect(m_addButton, &QAbstractButton::clicked, this, [this] { fireAndForgetPick(); });
    connect(m_replace, &QAbstractButton::clicked, this, [this] { fireAndForgetPick(); });
    connect(m_remove, &QAbstractButton::clicked, this, [this] {
        if (m_onRemove)
            m_onRemove();
    });
    rebuild();
}

void SignaturePickerField::fireAndForgetPick()
{
    // The steps check that the field still exists once the dialog has closed.
    fireAndForget(pick(), QStringLiteral("SignaturePickerField.pick"));
}

void SignaturePickerField::setNewSignatureBytes(const std::optional<QByteArray> &bytes)
{
    m_newBytes = bytes;
    rebuild();
}

void SignaturePickerField::setHasSavedSignature(bool hasSaved)
{
    m_hasSaved = hasSaved;
    rebuild();
}

bool SignaturePickerField::showsBox() const
{
    return m_newBytes.has_value() || m_hasSaved;
}

QString SignaturePickerField::statusText() const
{
    return m_status->text();
}

void SignaturePickerField::rebuild()
{
    const bool box = showsBox();
    m_addButton->setVisible(!box);
    m_box->setVisible(box);
    // A stored signature is not shown: the preview is the pen until a new picture is chosen.
    m_preview->setBytes(m_newBytes);
    m_status->setText(m_newBytes ? QStringLiteral("New signature selected") : QStringLiteral("Signature on file"));
    updateGeometry();
}

QString SignaturePickerField::fileKind(const QString &fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

bool SignaturePickerField::isAcceptedKind(const QString &kind)
{
    static const QStringList accepted
        = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("webp")};
    return accepted.contains(kind);
}

void SignaturePickerField::fail(const QString &message)
{
    showFailureMessage(this, message);
}

QCoro::Task<> SignaturePickerField::pick()
{
    QPointer<SignaturePickerField> self(this);
    std::optional<QString> path;
    try {
        QCoro::Task<std::optional<QString>> picking = FilePicker::current().pickImage(this);
        path = co_await std::move(picking);
    } catch (...) {
        if (self)
            self->fail(QStringLiteral("Unable to open the file picker. Please try again."));
        co_return;
    }
    if (!self || !path)
        co_return;
    if (!isAcceptedKind(fileKind(*path))) {
        fail(QStringLiteral("Please choose a PNG, JPG, JPEG, or WEBP image."));
        co_return;
    }
    // The size is checked before reading, so a huge file is never loaded into memory.
    QFile file(*path);
    if (file.size() > kMaxBytes) {
        fail(QStringLiteral("Image must be smaller than 5 MB."));
        co_return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        StartupDiagnostics::log(
            QStringLiteral("SignaturePickerField.pick: cannot read ") + *path + QStringLiteral(" (non-fatal)"));
        fail(QStringLiteral("Unable to read the selected image. Please try again."));
        co_return;
    }
    const QByteArray bytes = file.read(kMaxBytes + 1);
    if (bytes.size() > kMaxBytes) {
        fail(QStringLiteral("Image must be smaller than 5 MB."));
        co_return;
    }
    if (m_onPicked)
        m_onPicked(bytes);
}

} // namespace quorvel
