#pragma once

#include "core/async/completion.h"
#include "features/lab_profile/domain/lab_profile_repository.h"

namespace quorvel::test {

// Hands out the profile the test sets; each load waits on `next` (set it, or set an error, to
// answer every load from then on; replace it to hold later loads again).
class FakeLabProfileRepository : public LabProfileRepository
{
public:
    QCoro::Task<LabProfile> getCurrentLabProfile() override
    {
        ++loads;
        Completion<LabProfile> answer = next;
        co_return co_await answer;
    }
    QCoro::Task<LabProfile> updateReportSettings(QString, QString, QString, QString, QString, bool) override
    {
        co_return LabProfile {};
    }
    QCoro::Task<LabProfile> uploadLogo(QByteArray) override { co_return LabProfile {}; }
    QCoro::Task<LabProfile> removeLogo() override { co_return LabProfile {}; }

    Completion<LabProfile> next;
    int loads = 0;
};

} // namespace quorvel::test
