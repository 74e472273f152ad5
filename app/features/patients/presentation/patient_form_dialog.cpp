#include "features/patients/presentation/patient_form_dialog.h"

#include "core/async/settled.h"
#include "core/async/shared_task.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/utils/errors.h"
#include "core/utils/numbers.h"
#include "core/utils/validators.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dropdown.h"
#include "core/widgets/app_switch.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/inline_error_banner.h"
#include "core/widgets/navigator.h"
#include "core/widgets/painting.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/text_label.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/doctors/presentation/doctor_select_field.h"
#include "features/full_body/presentation/tests_multi_select_field.h"
#include "features/tests/presentation/tests_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace quorvel {

namespace {

constexpr int kFieldGap = 16;
constexpr int kMaxAge = 150;
const QString kDoctorWithoutName = QStringLiteral("Doctor");

} // namespace

std::optional<QString> PatientFormDialog::validateAge(const QString &text)
{
    if (auto required = Validators::required(text, QStringLiteral("Age")))
        return required;
    const std::optional<long long> age = parseInteger(text.trimmed());
    if (!age || *age < 0 || *age > kMaxAge)
        return QStringLiteral("Enter a valid age");
    return std::nullopt;
}

std::optional<QString> PatientFormDialog::validateMobile(const QString &text)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return Validators::mobile(text);
}

double PatientFormDialog::totalForSelectedTests(const QList<LabTest> &catalogue, const QStringList &selected)
{
    double total = 0;
    for (const QString &name : selected) {
        for (const LabTest &test : catalogue) {
            if (test.name == name) {
                total += test.price.value_or(0.0);
                break;
            }
        }
    }
    return total;
}

PatientFormDialog::PatientFormDialog(AppContainer &container, std::optional<Patient> existingPatient,
    std::shared_ptr<std::optional<PatientSaveResult>> saved, QWidget *parent)
    : DialogCard(kMaxWidth, parent)
    , m_container(container)
    , m_existing(std::move(existingPatient))
    , m_saved(std::move(saved))
    , m_patients(container, patientsControllerProvider)
    , m_catalogueWatch(container, testsControllerProvider, [this] { attachCatalogue(); })
{
    const QString title = isEditing() ? QStringLiteral("Edit Patient") : QStringLiteral("Add Patient");
    setObjectName(title);
    setMaximumWidth(kMaxWidth);

    m_close = addFormTitleRow(this, header(), title, [this] { close(QVariant(false)); }).close;
    body()->setContentsMargins(24, 16, 24, 16);

    m_banner = new InlineErrorBanner(this, 16);
    body()->addWidget(m_banner);

    const auto addField = [this](const QString &label, const QString &hint, const QString &icon) {
        auto *field = new AppTextField(label, this);
        field->setHint(hint);
        field->setPrefixIcon(icon);
        field->setTextInputAction(InputAction::Next);
        return field;
    };
    const QString optional = QStringLiteral("Optional");
    m_name = addField(QStringLiteral("Patient Name *"), QStringLiteral("Patient's full name"),
        QStringLiteral("person_outline_rounded"));
    m_name->setValidator([](const QString &text) { return Validators::name(text, QStringLiteral("Patient name")); });
    body()->addWidget(m_name);
    body()->addSpacing(kFieldGap);
    m_guardian = addField(QStringLiteral("Father/Husband Name"), optional, QStringLiteral("family_restroom_rounded"));
    body()->addWidget(m_guardian);
    body()->addSpacing(kFieldGap);

    auto *ageRow = new QHBoxLayout;
    ageRow->setContentsMargins(0, 0, 0, 0);
    ageRow->setSpacing(12);
    m_age = addField(QStringLiteral("Age *"), QStringLiteral("e.g. 34"), QStringLiteral("cake_outlined"));
    m_age->setKeyboardType(InputKind::Number);
    m_age->setValidator(&validateAge);
    ageRow->addWidget(m_age, 1, Qt::AlignTop);
    m_genderBox = new AppDropdown(QStringLiteral("Gender *"), this);
    for (const QString &gender : kGenders)
        m_genderBox->addItem(gender, gender);
    m_genderBox->setHint(QStringLiteral("Select"));
    m_genderBox->setCurrentIndex(-1);
    ageRow->addWidget(m_genderBox, 1, Qt::AlignTop);
    body()->addLayout(ageRow);
    body()->addSpacing(kFieldGap);

    m_mobile = addField(QStringLiteral("Mobile"), optional, QStringLiteral("phone_outlined"));
    m_mobile->setKeyboardType(InputKind::Phone);
    m_mobile->setValidator(&validateMobile);
    body()->addWidget(m_mobile);
    body()->addSpacing(kFieldGap);
    m_address = addField(QStringLiteral("Address"), optional, QStringLiteral("home_outlined"));
    body()->addWidget(m_address);
    body()->addSpacing(kFieldGap);

    m_doctorField = new DoctorSelectField(
        container, [this](const std::optional<Doctor> &doctor) { setSelectedDoctor(doctor); }, this);
    body()->addWidget(m_doctorField);
    body()->addSpacing(kFieldGap);
    m_testsField = new TestsMultiSelectField(
        container, [this](const QStringList &names) { setSelectedTests(names); }, this);
    body()->addWidget(m_testsField);
    body()->addSpacing(20);

    // The bill that follows from the tests, and whether it was paid.
    auto *billing = new BorderedPanel(this);
    billing->setObjectName(QStringLiteral("BillingSection"));
    auto *billingColumn = new QVBoxLayout(billing);
    billingColumn->setContentsMargins(16, 14, 16, 14);
    billingColumn->setSpacing(4);
    auto *totalRow = new QHBoxLayout;
    totalRow->addWidget(makeLabel(QStringLiteral("Billing"), AppTextStyles::body().withWeight(700), billing), 1);
    m_total = makeLabel(QString(), AppTextStyles::body().withWeight(700).withColor(AppTheme::brandBlue), billing);
    m_total->setObjectName(QStringLiteral("total"));
    totalRow->addWidget(m_total);
    billingColumn->addLayout(totalRow);
    billingColumn->addWidget(makeLabel(QStringLiteral("Calculated automatically from the tests selected above."),
        AppTextStyles::caption(), billing, true));
    billingColumn->addSpacing(8);
    auto *paymentRow = new QHBoxLayout;
    paymentRow->addWidget(makeLabel(QStringLiteral("Payment Received"), AppTextStyles::body(), billing), 1);
    m_payment = new AppSwitch(billing);
    m_payment->setObjectName(QStringLiteral("paymentReceived"));
    paymentRow->addWidget(m_payment);
    billingColumn->addLayout(paymentRow);
    body()->addWidget(billing);

    m_save = new PrimaryButton(
        isEditing() ? QStringLiteral("Save Changes") : QStringLiteral("Save Patient"),
        [this] { fireAndForget(handleSave(), QStringLiteral("PatientFormDialog: save")); }, this);
    m_save->setObjectName(QStringLiteral("save"));
    footer()->setContentsMargins(24, 12, 24, 24);
    footer()->addWidget(m_save);

    attachCatalogue();
    if (m_existing)
        fireAndForget(initializePayment(this, container, *m_existing), QStringLiteral("PatientFormDialog: payment"));
    else
        m_paymentInitialized = true; // a new patient starts unpaid
    if (m_existing) {
        m_name->setText(m_existing->fullName);
        m_guardian->setText(m_existing->guardianName.value_or(QString()));
        m_age->setText(QString::number(m_existing->age));
        m_mobile->setText(m_existing->mobileNumber.value_or(QString()));
        m_address->setText(m_existing->address.value_or(QString()));
        // A stored gender the form does not offer is left for the user to choose again: the form
        // only ever stores one of its three.
        if (kGenders.contains(m_existing->gender))
            setGender(m_existing->gender);
        if (m_existing->doctorId) {
            Doctor doctor;
            doctor.id = *m_existing->doctorId;
            doctor.name = m_existing->doctorName.value_or(kDoctorWithoutName);
            doctor.createdAt = QDateTime::currentDateTimeUtc();
            setSelectedDoctor(doctor);
        }
        setSelectedTests(m_existing->selectedTests);
    }

    connect(m_genderBox, &AppDropdown::currentIndexChanged, this, [this](int index) {
        m_gender = index < 0 ? std::nullopt : std::optional<QString>(m_genderBox->currentData().toString());
        validateGender();
    });
}

PatientFormDialog::~PatientFormDialog()
{
    disconnect(m_catalogueConnection);
}

void PatientFormDialog::attachCatalogue()
{
    disconnect(m_catalogueConnection);
    m_catalogue = m_catalogueWatch.get();
    m_catalogueConnection = connect(m_catalogue.get(), &StateNotifier::changed, this, [this] { refreshTotal(); });
    refreshTotal();
}

void PatientFormDialog::refreshTotal()
{
    // A catalogue still loading, or failed, prices nothing.
    const AsyncValue<QList<LabTest>> &state = m_catalogue->state();
    const bool loaded = state.hasValue() && !state.hasError();
    const double total = loaded ? totalForSelectedTests(state.value(), m_selectedTests) : 0.0;
    m_total->setText(QStringLiteral("Total: ") + formatAmount(total));
}

QCoro::Task<> PatientFormDialog::initializePayment(
    QPointer<PatientFormDialog> self, AppContainer &container, Patient patient)
{
    QList<Invoice> invoices;
    try {
        std::shared_ptr<GetInvoicesOfPatientUseCase> read = container.read(getInvoicesOfPatientUseCaseProvider);
        QCoro::Task<QList<Invoice>> reading = (*read)(patient.displayId());
        invoices = co_await std::move(reading);
    } catch (...) {
        // The switch stays as it is; saving still works.
        co_return;
    }
    if (!self)
        co_return;
    self->m_paymentInitialized = true;
    // The first of the list's order, newest first, as the whole list would give it.
    for (const Invoice &invoice : invoices) {
        if (invoice.patientId == patient.id) {
            self->m_payment->setOn(invoice.status() == InvoiceStatus::paid);
            co_return;
        }
    }
}

bool PatientFormDialog::paymentReceived() const
{
    return m_payment->isOn();
}

std::optional<QString> PatientFormDialog::bannerMessage() const
{
    return m_banner->message();
}

void PatientFormDialog::setGender(const std::optional<QString> &gender)
{
    m_genderBox->setCurrentIndex(gender ? m_genderBox->box()->indexOfValue(*gender) : -1);
    m_gender = gender;
}

void PatientFormDialog::setSelectedDoctor(const std::optional<Doctor> &doctor)
{
    m_doctor = doctor;
    m_doctorField->setSelected(doctor);
}

void PatientFormDialog::setSelectedTests(const QStringList &names)
{
    m_selectedTests = names;
    m_testsField->setSelected(names);
    refreshTotal();
}

bool PatientFormDialog::validateGender()
{
    m_genderBox->setErrorText(m_gender ? QString() : QStringLiteral("Required"));
    return m_gender.has_value();
}

QList<AppTextField *> PatientFormDialog::textFields() const
{
    return {m_name, m_guardian, m_age, m_mobile, m_address};
}

CreatePatientRequest PatientFormDialog::buildRequest() const
{
    const auto optionalText = [](const AppTextField *field) -> std::optional<QString> {
        const QString text = field->text().trimmed();
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    };
    CreatePatientRequest request;
    request.fullName = m_name->text().trimmed();
    request.guardianName = optionalText(m_guardian);
    request.age = int(parseInteger(m_age->text().trimmed()).value_or(0));
    request.gender = m_gender.value_or(QString());
    request.mobileNumber = optionalText(m_mobile);
    request.address = optionalText(m_address);
    if (m_doctor)
        request.doctorId = m_doctor->id;
    request.selectedTests = m_selectedTests;
    return request;
}

void PatientFormDialog::setSaving(bool saving)
{
    m_saving = saving;
    for (AppTextField *field : textFields())
        field->setEnabled(!saving);
    m_genderBox->setEnabled(!saving);
    m_doctorField->setEnabled(!saving);
    m_testsField->setEnabled(!saving);
    m_payment->setEnabled(!saving);
    m_close->setEnabled(!saving);
    m_save->setLoading(saving);
}

QCoro::Task<> PatientFormDialog::handleSave()
{
    if (m_saving)
        co_return;
    bool valid = true;
    for (AppTextField *field : textFields())
        valid = field->validate() && valid;
    const bool hasGender = validateGender();
    m_banner->setMessage(hasGender ? std::nullopt : std::optional<QString>(kNoGender));
    if (!valid || !hasGender)
        co_return;

    QPointer<PatientFormDialog> self(this);
    setSaving(true);
    m_banner->clear();
    CreatePatientRequest request = buildRequest();
    const bool paid = paymentReceived();
    // Held for the call: the dialog may be dismissed while the save runs, and the save goes on.
    std::shared_ptr<PatientsController> controller = m_patients.get();
    std::shared_ptr<std::optional<PatientSaveResult>> saved = m_saved;
    QCoro::Task<PatientSaveResult> saving = m_existing
        ? controller->updatePatient(m_existing->id, std::move(request), paid, m_existing)
        : controller->addPatient(std::move(request), paid);
    Settled<PatientSaveResult> result = co_await settled(std::move(saving));
    if (result && saved)
        *saved = std::move(result).value();
    const Navigator *navigator = self ? Navigator::of(self) : nullptr;
    if (!navigator || !navigator->isMounted(self))
        co_return;
    if (result) {
        // Still saving until it has gone: nothing can be pressed twice.
        self->close(QVariant(true));
        co_return;
    }
    self->setSaving(false);
    self->m_banner->setMessage(failureMessageOr<PatientFailure>(result.error(), kSaveFailed));
}

int PatientFormDialog::heightForWidth(int width) const
{
    return qMin(DialogCard::heightForWidth(width), kMaxHeight);
}

QCoro::Task<PatientFormResult> showPatientFormDialog(
    AppContainer &container, QWidget *context, std::optional<Patient> existingPatient)
{
    auto saved = std::make_shared<std::optional<PatientSaveResult>>();
    auto *dialog = new PatientFormDialog(container, std::move(existingPatient), saved);
    DialogOptions options;
    options.name = dialog->objectName();
    QCoro::Task<RouteResult> showing = showAppDialog(context, dialog, options);
    const RouteResult result = co_await std::move(showing);
    PatientFormResult outcome;
    if (result && result->canConvert<bool>())
        outcome.answer = result->toBool();
    if (outcome.answer == true)
        outcome.saved = *saved;
    co_return outcome;
}

} // namespace quorvel
