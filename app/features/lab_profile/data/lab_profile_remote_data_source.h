#pragma once

#include "core/backend/backend_client.h"
#include "features/lab_profile/data/lab_profile_repository_impl.h"

namespace quorvel {

// The account's `labs` row and logo object, through the backend client.
class LabProfileRemoteDataSource final : public LabProfileRemoteSource
{
public:
    // The lab's columns the profile reads; without the price setting for a backend that lacks it.
    static constexpr const char *kSelect = "lab_name,owner_name,email,address,phone_number,logo_path,"
                                           "report_footer_text,report_disclaimer,show_test_price";
    static constexpr const char *kSelectWithoutPrice = "lab_name,owner_name,email,address,phone_number,logo_path,"
                                                       "report_footer_text,report_disclaimer";

    explicit LabProfileRemoteDataSource(std::shared_ptr<BackendClient> client)
        : m_client(std::move(client))
    { }

    QCoro::Task<QString> requireUserId() override;
    QCoro::Task<std::optional<Json>> fetchRow(QString userId) override;
    QCoro::Task<Json> updateLabProfile(Json columns) override;
    QCoro::Task<QString> uploadLogo(QByteArray png) override;

private:
    QString currentUserId() const;

    std::shared_ptr<BackendClient> m_client;
};

} // namespace quorvel
