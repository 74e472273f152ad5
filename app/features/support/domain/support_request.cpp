#include "features/support/domain/support_request.h"

namespace quorvel {

QCoro::Task<SupportRequest> SubmitSupportRequestUseCase::operator()(QString labName, QString userEmail, QString message,
    std::optional<QByteArray> screenshotBytes, std::optional<QString> screenshotFileName)
{
    auto repository = m_repository;
    QCoro::Task<SupportRequest> call = repository->submitSupportRequest(std::move(labName), std::move(message),
        std::move(screenshotBytes), std::move(screenshotFileName), std::move(userEmail));
    co_return co_await std::move(call);
}

} // namespace quorvel
