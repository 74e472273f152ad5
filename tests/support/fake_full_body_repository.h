#pragma once

// The lab's Full Body Tests in memory, kept as the stores keep them (newest created first; an
// update of a bundle it does not hold fails): records what it was asked to store, fails on
// demand and can hold a delete or a save until the test lets it go.

#include "core/async/completion.h"
#include "core/di/app_container.h"
#include "features/full_body/domain/full_body_template.h"
#include "features/full_body/presentation/full_body_providers.h"

#include <optional>
#include <stdexcept>

namespace quorvel::test {

class FakeFullBodyRepository : public FullBodyTemplateRepository
{
public:
    QCoro::Task<QList<FullBodyTemplate>> getTemplates() override
    {
        ++loads;
        if (failLoad)
            throw FullBodyTemplateFailure(full_body_failure::kLoad);
        QList<FullBodyTemplate> copy = stored; // `co_return stored;` would move the member out
        co_return copy;
    }
    QCoro::Task<FullBodyTemplate> createTemplate(FullBodyTemplateFormData data) override
    {
        created.append(data);
        co_await pass(saveGate);
        if (failure)
            std::rethrow_exception(failure);
        const FullBodyTemplate created {QStringLiteral("b-%1").arg(++m_next), data.name, data.testNames};
        stored.prepend(created); // newest created first
        co_return created;
    }
    QCoro::Task<FullBodyTemplate> updateTemplate(QString id, FullBodyTemplateFormData data) override
    {
        updated.append({id, data});
        co_await pass(saveGate);
        if (failure)
            std::rethrow_exception(failure);
        for (FullBodyTemplate &known : stored) {
            if (known.id == id) {
                known = FullBodyTemplate {id, data.name, data.testNames}; // in place: the order is by creation
                FullBodyTemplate copy = known;
                co_return copy;
            }
        }
        throw FullBodyTemplateFailure(full_body_failure::kUpdate);
    }
    QCoro::Task<> deleteTemplate(QString id) override
    {
        deleted.append(id);
        co_await pass(deleteGate);
        if (failure)
            std::rethrow_exception(failure);
        stored.removeIf([&](const FullBodyTemplate &t) { return t.id == id; });
    }

    QList<FullBodyTemplate> stored;
    bool failLoad = false;
    std::exception_ptr failure; // thrown by every change while set
    std::optional<Completion<void>> saveGate;
    std::optional<Completion<void>> deleteGate;
    int loads = 0;
    QList<FullBodyTemplateFormData> created;
    QList<std::pair<QString, FullBodyTemplateFormData>> updated;
    QStringList deleted;

private:
    static QCoro::Task<> pass(const std::optional<Completion<void>> &gate)
    {
        if (gate) {
            Completion<void> waiting = *gate;
            co_await waiting;
        }
    }
    int m_next = 0;
};

inline void useFullBody(AppContainer &container, std::shared_ptr<FakeFullBodyRepository> bundles)
{
    container.overrideWithValue<FullBodyTemplateRepository>(fullBodyTemplateRepositoryProvider, std::move(bundles));
}

} // namespace quorvel::test
