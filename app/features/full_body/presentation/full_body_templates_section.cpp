#include "features/full_body/presentation/full_body_templates_section.h"

#include "core/async/shared_task.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/list_states.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"
#include "features/full_body/presentation/full_body_providers.h"
#include "features/full_body/presentation/full_body_template_form_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QVBoxLayout>

namespace quorvel {

namespace {

const QString kLoadFailed = QStringLiteral("Unable to load Full Body Tests right now.");
const QString kDeleteFailed = QStringLiteral("Unable to delete this Full Body Test right now.");
const QString kSaved = QStringLiteral("Full Body Test saved.");
const QString kNewLabel = QStringLiteral("New Full Body Test");

} // namespace

// ---- FullBodyTemplateCard --------------------------------------------------------------------------

QString FullBodyTemplateCard::countText(int count)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? QStringLiteral("test") : QStringLiteral("tests"));
}

QString FullBodyTemplateCard::namesText(const QStringList &names)
{
    return names.isEmpty() ? QStringLiteral("—") : names.join(QStringLiteral(" + "));
}

FullBodyTemplateCard::FullBodyTemplateCard(
    FullBodyTemplate bundle, std::function<void()> onEdit, std::function<void()> onDelete, QWidget *parent)
    : BorderedPanel(parent)
    , m_bundle(std::move(bundle))
{
    setObjectName(m_bundle.name);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 12);
    column->setSpacing(10);

    auto *top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(
        new IconTile(QStringLiteral("checklist_rounded"), 20, AppTheme::brandBlue, AppTheme::blueTint, 36, 10, this));
    top->addWidget(makeLabel(m_bundle.name, AppTextStyles::body().withWeight(QFont::DemiBold), this), 1);
    m_count = makeLabel(countText(m_bundle.testCount()), AppTextStyles::caption(), this);
    m_count->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 10px; padding: 2px 10px;").arg(AppTheme::lightFill.name()));
    top->addWidget(m_count);
    column->addLayout(top);

    m_names = new LineClampedLabel(namesText(m_bundle.testNames), AppTextStyles::caption(), 3, this);
    column->addWidget(m_names);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(4);
    actions->addStretch(1);
    m_edit = new AppButton(QStringLiteral("Edit"), AppButton::Variant::Text, QString(), this);
    m_edit->setAccent(AppTheme::muted);
    m_delete = new AppButton(QStringLiteral("Delete"), AppButton::Variant::Text, QString(), this);
    m_delete->setAccent(AppTheme::dangerRed);
    m_spinner = new ProgressSpinner(18, 2.0, AppTheme::brandBlue, this);
    m_spinner->hide();
    actions->addWidget(m_edit);
    actions->addWidget(m_delete);
    actions->addWidget(m_spinner);
    column->addLayout(actions);

    connect(m_edit, &QAbstractButton::clicked, this, [onEdit = std::move(onEdit)] { onEdit(); });
    connect(m_delete, &QAbstractButton::clicked, this, [onDelete = std::move(onDelete)] { onDelete(); });
}

void FullBodyTemplateCard::setDeleting(bool deleting)
{
    m_deleting = deleting;
    m_edit->setVisible(!deleting);
    m_delete->setVisible(!deleting);
    m_spinner->setVisible(deleting);
}

// ---- FullBodyTemplatesSection -------------------------------------------------------------------------

FullBodyTemplatesSection::FullBodyTemplatesSection(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("FullBodyTemplatesSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto *intro = new QHBoxLayout;
    intro->setSpacing(16);
    intro->addWidget(makeLabel(QStringLiteral("Save a preferred set of your own tests as a reusable Full Body Test — "
                                              "select it during Patient registration, then still add or remove tests "
                                              "before confirming the order."),
                         AppTextStyles::caption(), this, true),
        1);
    m_addButton = new AppButton(kNewLabel, AppButton::Variant::Filled, QStringLiteral("add_rounded"), this);
    m_addButton->setObjectName(QStringLiteral("AddFullBodyTestButton"));
    intro->addWidget(m_addButton, 0, Qt::AlignTop);
    column->addLayout(intro);

    auto *host = new QWidget(this);
    m_contentLayout = new QVBoxLayout(host);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(0);
    m_loading = new CenteredProgress(host);
    m_empty = new EmptyStatePanel(QStringLiteral("checklist_rounded"), QStringLiteral("No Full Body Tests yet"),
        QStringLiteral("Group a set of your own tests (e.g. CBC + LFT + RFT) into a reusable\nFull Body Test you can "
                       "select instantly during Patient registration."),
        EmptyStatePanel::OutlinedAction {kNewLabel, QStringLiteral("add_rounded"),
            [this] { fireAndForget(handleCreate(), QStringLiteral("FullBodyTemplatesSection: create")); }},
        host);
    m_empty->setObjectName(QStringLiteral("EmptyFullBodyTemplates"));
    m_cardsHost = new QWidget(host);
    m_cardsLayout = new QVBoxLayout(m_cardsHost);
    m_cardsLayout->setContentsMargins(0, 0, 0, 0);
    m_cardsLayout->setSpacing(12);
    for (QWidget *w : {m_loading, static_cast<QWidget *>(m_empty), m_cardsHost}) {
        w->hide();
        m_contentLayout->addWidget(w);
    }
    column->addWidget(host);

    connect(m_addButton, &QAbstractButton::clicked, this,
        [this] { fireAndForget(handleCreate(), QStringLiteral("FullBodyTemplatesSection: create")); });

    // The list lives while this section watches it; a rebuilt one (another session) is followed.
    m_watch = std::make_unique<ProviderWatch<FullBodyTemplatesController>>(
        container, fullBodyTemplatesControllerProvider, [this] { attachController(); });
    attachController();
}

FullBodyTemplatesSection::~FullBodyTemplatesSection()
{
    disconnect(m_controllerConnection);
}

void FullBodyTemplatesSection::attachController()
{
    disconnect(m_controllerConnection);
    m_controller = m_watch->get();
    m_controllerConnection
        = connect(m_controller.get(), &StateNotifier::changed, this, &FullBodyTemplatesSection::refresh);
    refresh();
}

void FullBodyTemplatesSection::showContent(Content content)
{
    m_content = content;
    m_loading->setVisible(content == Content::loading);
    if (m_error)
        m_error->setVisible(content == Content::error);
    m_empty->setVisible(content == Content::empty);
    m_cardsHost->setVisible(content == Content::items);
}

void FullBodyTemplatesSection::refresh()
{
    const AsyncValue<QList<FullBodyTemplate>> &state = m_controller->state();
    if (state.hasError()) {
        const QString message = failureMessageOr<FullBodyTemplateFailure>(state.error(), kLoadFailed);
        placeErrorState(m_error, m_contentLayout, 1, message,
            [this] { m_container.invalidate(fullBodyTemplatesControllerProvider); });
        showContent(Content::error);
        return;
    }
    if (!state.hasValue()) {
        showContent(Content::loading);
        return;
    }
    const QList<FullBodyTemplate> &bundles = state.value();
    if (bundles.isEmpty()) {
        showContent(Content::empty);
        return;
    }
    // A card that is deleting keeps its state across a redraw caused by another change.
    QSet<QString> deleting;
    for (FullBodyTemplateCard *card : std::as_const(m_cards)) {
        if (card->isDeleting())
            deleting.insert(card->bundle().id);
        card->hide();
        card->deleteLater();
    }
    m_cards.clear();
    for (const FullBodyTemplate &bundle : bundles) {
        auto *card = new FullBodyTemplateCard(
            bundle,
            [this, bundle] { fireAndForget(handleEdit(bundle), QStringLiteral("FullBodyTemplatesSection: edit")); },
            [this, bundle] { fireAndForget(handleDelete(bundle), QStringLiteral("FullBodyTemplatesSection: delete")); },
            m_cardsHost);
        card->setDeleting(deleting.contains(bundle.id));
        m_cardsLayout->addWidget(card);
        m_cards.append(card);
    }
    showContent(Content::items);
}

QCoro::Task<> FullBodyTemplatesSection::handleCreate()
{
    QPointer<FullBodyTemplatesSection> self(this);
    QCoro::Task<std::optional<bool>> dialog = showFullBodyTemplateFormDialog(m_container, this);
    const std::optional<bool> saved = co_await std::move(dialog);
    if (self && saved == true)
        showSuccessMessage(self, kSaved);
}

QCoro::Task<> FullBodyTemplatesSection::handleEdit(FullBodyTemplate bundle)
{
    QPointer<FullBodyTemplatesSection> self(this);
    QCoro::Task<std::optional<bool>> dialog = showFullBodyTemplateFormDialog(m_container, this, std::move(bundle));
    const std::optional<bool> saved = co_await std::move(dialog);
    if (self && saved == true)
        showSuccessMessage(self, kSaved);
}

QCoro::Task<> FullBodyTemplatesSection::handleDelete(FullBodyTemplate bundle)
{
    QPointer<FullBodyTemplatesSection> self(this);
    QCoro::Task<std::optional<bool>> asking = confirmDeletion(this, QStringLiteral("Delete Full Body Test?"),
        QStringLiteral("This permanently deletes \"%1\". Patients who already have these tests are not affected. "
                       "This cannot be undone.")
            .arg(bundle.name));
    const std::optional<bool> confirmed = co_await std::move(asking);
    if (!self || confirmed != true)
        co_return;
    // The card may be rebuilt while the delete runs; its id finds the one shown afterwards.
    auto cardOf = [self, id = bundle.id]() -> FullBodyTemplateCard * {
        for (FullBodyTemplateCard *c : std::as_const(self->m_cards))
            if (c->bundle().id == id)
                return c;
        return nullptr;
    };
    if (FullBodyTemplateCard *shown = cardOf())
        shown->setDeleting(true);
    std::shared_ptr<FullBodyTemplatesController> controller = m_controller;
    std::exception_ptr failure;
    try {
        QCoro::Task<> deleting = controller->deleteTemplate(bundle.id);
        co_await std::move(deleting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    FullBodyTemplateCard *shown = cardOf();
    if (shown)
        shown->setDeleting(false);
    if (failure) {
        if (shown)
            showFailureMessage(shown, failureMessageOr<FullBodyTemplateFailure>(failure, kDeleteFailed));
    } else {
        showSuccessMessage(self, QStringLiteral("Full Body Test deleted."));
    }
}

} // namespace quorvel
