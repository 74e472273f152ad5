#include "features/patients/presentation/patient_details_dialog.h"

#include "core/async/shared_task.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/text_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QTextLayout>
#include <QVBoxLayout>

namespace quorvel {

namespace {

const QString kMissing = QStringLiteral("\u2014");
constexpr int kRowPadding = 6;
constexpr int kLabelGap = 8;
constexpr int kSmallButtonHeight = 28;

TextStyle valueStyle()
{
    return AppTextStyles::body().withWeight(500);
}

QHBoxLayout *labelledLine(QWidget *owner, QLabel *caption)
{
    auto *line = new QHBoxLayout(owner);
    line->setContentsMargins(0, kRowPadding, 0, kRowPadding);
    // A long label ("Father/Husband Name") fills its column; the gap keeps it off the value.
    line->setSpacing(kLabelGap);
    caption->setFixedWidth(DetailRow::kLabelWidth);
    line->addWidget(caption, 0, Qt::AlignTop);
    return line;
}

AppButton *smallTextButton(const QString &label, const QString &icon, QWidget *parent)
{
    auto *button = new AppButton(label, AppButton::Variant::Text, icon, parent);
    button->setObjectName(label);
    button->setFont(AppTextStyles::link().font());
    button->setPadding(QMargins(6, 0, 6, 0));
    button->setIconSize(16);
    button->setFixedHeight(kSmallButtonHeight);
    return button;
}

bool isExactlyTrue(const RouteResult &result)
{
    return result && result->typeId() == QMetaType::Bool && result->toBool();
}

bool stillShown(const QPointer<QWidget> &context)
{
    if (!context)
        return false;
    const Navigator *navigator = Navigator::of(context);
    return navigator && navigator->isMounted(context);
}

// The patient's name in the header: wrapped, but cut with an ellipsis after a few lines, so that a
// very long name does not turn the header into a tall, narrow column.
class ClampedLabel : public QLabel
{
public:
    ClampedLabel(const QString &text, int lines, QWidget *parent)
        : QLabel(text, parent)
        , m_full(text)
        , m_lines(lines)
    {
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        const QString shown = clamped(width());
        if (shown != text())
            setText(shown);
        setToolTip(shown == m_full ? QString() : m_full);
    }

private:
    QString clamped(int width) const
    {
        if (width <= 0)
            return m_full;
        QTextLayout layout(m_full, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QString shown;
        for (int i = 0;; ++i) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            if (i == m_lines - 1) {
                // The last line allowed: the rest of the name, cut to fit when more would follow.
                const QString rest = m_full.mid(line.textStart());
                const bool more = layout.createLine().isValid();
                layout.endLayout();
                if (!more)
                    return m_full;
                return shown + fontMetrics().elidedText(rest, Qt::ElideRight, width);
            }
            shown += m_full.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        return m_full;
    }

    QString m_full;
    int m_lines;
};

} // namespace

QString detailValue(const std::optional<QString> &value)
{
    return value && !value->isEmpty() ? *value : kMissing;
}

QString patientDateText(const QDateTime &date)
{
    return QLocale::c().toString(date.date(), QStringLiteral("MMM d, yyyy"));
}

QString patientDateTimeText(const QDateTime &instant)
{
    return QLocale::c().toString(instant.toLocalTime(), QStringLiteral("MMM d, yyyy, h:mm AP"));
}

// ---- DetailRow -----------------------------------------------------------------------------------

DetailRow::DetailRow(const QString &label, const QString &value, QWidget *parent)
    : QWidget(parent)
    , m_label(label)
    , m_caption(makeLabel(label, AppTextStyles::caption(), this))
    , m_value(makeLabel(value.isEmpty() ? kMissing : value, valueStyle(), this, true))
{
    setObjectName(label);
    // The value takes what the label column leaves, however narrow, and wraps in it.
    m_value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    labelledLine(this, m_caption)->addWidget(m_value, 1);
}

DetailRow::DetailRow(const QString &label, QWidget *value, QWidget *parent)
    : QWidget(parent)
    , m_label(label)
    , m_caption(makeLabel(label, AppTextStyles::caption(), this))
{
    setObjectName(label);
    value->setParent(this);
    value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    labelledLine(this, m_caption)->addWidget(value, 1);
}

QString DetailRow::value() const
{
    return m_value ? m_value->text() : QString();
}

// ---- TestsSection --------------------------------------------------------------------------------

TestsSection::TestsSection(PatientDetailsDialog &dialog, QWidget *parent)
    : QWidget(parent)
    , m_dialog(dialog)
{
    setObjectName(QStringLiteral("TestsSection"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const QStringList &tests = dialog.patient().selectedTests;
    if (tests.isEmpty()) {
        layout->addWidget(new DetailRow(QStringLiteral("Tests"), kMissing, this));
        return;
    }
    m_shownTests = tests;
    auto *value = new QWidget;
    auto *column = new QVBoxLayout(value);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    if (tests.size() == 1) {
        auto *line = new QHBoxLayout;
        line->setSpacing(8);
        line->addWidget(new ElidedLabel(tests.first(), valueStyle(), value));
        m_enterResult = smallTextButton(QStringLiteral("Enter Result"), QStringLiteral("edit_rounded"), value);
        line->addWidget(m_enterResult);
        line->addStretch(1);
        column->addLayout(line);
        connect(m_enterResult, &QAbstractButton::clicked, this, [this, name = tests.first()] {
            fireAndForget(openResultEntry(name), QStringLiteral("PatientDetailsDialog: result entry"));
        });
    } else {
        for (const QString &name : tests)
            column->addWidget(new ElidedLabel(name, valueStyle(), value));
        m_enterResults = smallTextButton(QStringLiteral("Enter Results"), QStringLiteral("checklist_rounded"), value);
        column->addWidget(m_enterResults, 0, Qt::AlignRight);
        connect(m_enterResults, &QAbstractButton::clicked, this, [this] {
            fireAndForget(openMultiTestResultEntry(), QStringLiteral("PatientDetailsDialog: results entry"));
        });
    }
    auto *row = new DetailRow(QStringLiteral("Tests"), value, this);
    if (tests.size() == 1) {
        // The label stands level with the name beside the taller button.
        row->caption()->setFixedHeight(kSmallButtonHeight);
        row->caption()->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    layout->addWidget(row);
}

QCoro::Task<> TestsSection::openResultEntry(QString testName)
{
    const auto open = m_dialog.routes().resultEntry;
    if (!open)
        return enterResults({});
    return enterResults([open, testName](AppContainer &container, QWidget *context, const Patient &patient) {
        return open(container, context, patient, testName);
    });
}

QCoro::Task<> TestsSection::openMultiTestResultEntry()
{
    return enterResults(m_dialog.routes().multiTestResultEntry);
}

// Everything the wait needs is copied before the dialog closes: the dialog is gone by the time
// result entry pops, and only the opening screen has to be there still.
QCoro::Task<> TestsSection::enterResults(
    std::function<QCoro::Task<RouteResult>(AppContainer &, QWidget *, const Patient &)> open)
{
    AppContainer &container = m_dialog.container();
    const QPointer<QWidget> context = m_dialog.context();
    const Patient patient = m_dialog.patient();
    m_dialog.dismiss();
    if (!context || !open)
        co_return;
    QCoro::Task<RouteResult> entering = open(container, context, patient);
    const RouteResult result = co_await std::move(entering);
    if (isExactlyTrue(result) && stillShown(context))
        showSuccessMessage(context, kSavedMessage);
}

// ---- PatientDetailsDialog ------------------------------------------------------------------------

PatientDetailsDialog::PatientDetailsDialog(
    AppContainer &container, QWidget *context, Patient patient, PatientRoutes routes, QWidget *parent)
    : DialogCard(kMaxWidth, parent)
    , m_container(container)
    , m_context(context)
    , m_patient(std::move(patient))
    , m_routes(std::move(routes))
{
    setObjectName(QStringLiteral("PatientDetailsDialog"));
    setMaximumWidth(kMaxWidth);

    auto *head = new QHBoxLayout;
    head->setContentsMargins(0, 0, 0, 0);
    head->setSpacing(12);
    head->addWidget(
        new IconTile(QStringLiteral("person_rounded"), 24, AppTheme::brandBlue, AppTheme::blueTint, 44, 12, this), 0,
        Qt::AlignTop);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    m_name = new ClampedLabel(m_patient.fullName, kNameLines, this);
    AppTextStyles::heading().applyTo(m_name);
    m_name->setObjectName(QStringLiteral("name"));
    m_displayId = makeLabel(m_patient.displayId(), AppTextStyles::caption(), this);
    m_displayId->setObjectName(QStringLiteral("displayId"));
    names->addWidget(m_name);
    names->addWidget(m_displayId);
    head->addLayout(names, 1);
    m_history = new AppIconButton(
        QStringLiteral("history_rounded"), AppTheme::brandBlue, QStringLiteral("View History"), this);
    m_history->setObjectName(QStringLiteral("View History"));
    m_billing = new AppIconButton(
        QStringLiteral("receipt_long_rounded"), AppTheme::brandBlue, QStringLiteral("View Billing"), this);
    m_billing->setObjectName(QStringLiteral("View Billing"));
    m_close = new AppIconButton(QStringLiteral("close_rounded"), AppTheme::muted, QString(), this);
    m_close->setObjectName(QStringLiteral("close"));
    for (AppIconButton *button : {m_history, m_billing, m_close})
        head->addWidget(button, 0, Qt::AlignTop);
    body()->addLayout(head);
    body()->addSpacing(16);
    body()->addWidget(makeBorderDivider(this));
    body()->addSpacing(12);

    const auto addRow = [this](const QString &label, const QString &value) {
        auto *row = new DetailRow(label, value, this);
        body()->addWidget(row);
        m_rows.append(row);
    };
    addRow(QStringLiteral("Father/Husband Name"), detailValue(m_patient.guardianName));
    addRow(QStringLiteral("Age"), QString::number(m_patient.age));
    addRow(QStringLiteral("Gender"), detailValue(m_patient.gender));
    addRow(QStringLiteral("Mobile"), detailValue(m_patient.mobileNumber));
    addRow(QStringLiteral("Address"), detailValue(m_patient.address));
    addRow(QStringLiteral("Doctor"), detailValue(m_patient.doctorName));
    body()->addSpacing(4);
    m_tests = new TestsSection(*this, this);
    body()->addWidget(m_tests);
    addRow(QStringLiteral("Date of Birth"),
        m_patient.dateOfBirth && m_patient.dateOfBirth->isValid() ? patientDateText(*m_patient.dateOfBirth) : kMissing);
    addRow(QStringLiteral("Registered"), patientDateTimeText(m_patient.createdAt));

    connect(m_close, &QAbstractButton::clicked, this, &PatientDetailsDialog::dismiss);
    connect(m_history, &QAbstractButton::clicked, this, [this] { leaveFor(m_routes.history); });
    connect(m_billing, &QAbstractButton::clicked, this, [this] { leaveFor(m_routes.billing); });
}

std::optional<QString> PatientDetailsDialog::valueOf(const QString &label) const
{
    for (const DetailRow *row : m_rows) {
        if (row->label() == label)
            return row->value();
    }
    if (label == QStringLiteral("Tests"))
        return m_tests->shownTests().isEmpty() ? kMissing : m_tests->shownTests().join(QLatin1Char('\n'));
    return std::nullopt;
}

void PatientDetailsDialog::dismiss()
{
    close(std::nullopt);
}

void PatientDetailsDialog::leaveFor(const std::function<void(AppContainer &, QWidget *, const Patient &)> &open)
{
    // Copied first: closing starts this dialog's way out.
    AppContainer &container = m_container;
    const QPointer<QWidget> context = m_context;
    const Patient patient = m_patient;
    const auto opener = open;
    dismiss();
    if (context && opener)
        opener(container, context, patient);
}

namespace {

QCoro::Task<> runDetailsDialog(QWidget *context, PatientDetailsDialog *dialog)
{
    DialogOptions options;
    options.name = dialog->objectName();
    QCoro::Task<RouteResult> showing = showAppDialog(context, dialog, std::move(options));
    co_await std::move(showing);
}

} // namespace

void showPatientDetailsDialog(AppContainer &container, QWidget *context, const Patient &patient, PatientRoutes routes)
{
    auto *dialog = new PatientDetailsDialog(container, context, patient, std::move(routes));
    // Nothing comes back: the caller does not wait for it.
    fireAndForget(runDetailsDialog(context, dialog), QStringLiteral("PatientDetailsDialog"));
}

} // namespace quorvel
