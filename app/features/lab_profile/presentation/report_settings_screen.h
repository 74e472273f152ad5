#pragma once

#include "core/di/app_container.h"
#include "features/lab_profile/domain/report_settings_changes.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"

#include <QByteArray>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;

namespace quorvel {

class AppBar;
class AppSwitch;
class AppTextArea;
class AppTextField;
class LabLogoPicture;
class LogoManager;
class PrimaryButton;

// What the lab's report documents carry: its logo, contact details, footer, disclaimer and
// whether test prices are printed. Pushed from the sidebar; every successful change is audited.
class ReportSettingsScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxContentWidth = 640;
    static constexpr qint64 kMaxLogoBytes = 5 * 1024 * 1024;

    explicit ReportSettingsScreen(AppContainer &container, QWidget *parent = nullptr);
    ~ReportSettingsScreen() override;

    QCoro::Task<> handleSave();
    QCoro::Task<> pickLogo();
    QCoro::Task<> handleRemoveLogo();

    ReportSettingsInput input() const;
    bool isSaving() const { return m_saving; }
    bool isLogoBusy() const { return m_logoBusy; }
    bool isInitialized() const { return m_initialized; }

    AppBar *appBar() const { return m_appBar; }
    AppTextField *addressField() const { return m_address; }
    AppTextField *phoneField() const { return m_phone; }
    AppTextField *emailField() const { return m_email; }
    AppTextArea *footerField() const { return m_footer; }
    AppTextArea *disclaimerField() const { return m_disclaimer; }
    AppSwitch *testPriceSwitch() const { return m_showTestPrice; }
    PrimaryButton *saveButton() const { return m_save; }
    LogoManager *logoManager() const { return m_logo; }
    // The loading spinner or the load failure while the settings page is not shown.
    QWidget *statusPanel() const { return m_status; }

private:
    void attach();
    void showState();
    void initializeFrom(const LabProfile &profile);
    void setSaving(bool saving);
    void refreshLogo();
    QCoro::Task<> uploadLogoNow(QByteArray bytes);
    // Stores `picked` as the logo, or removes the logo when there is none.
    QCoro::Task<> changeLogo(std::optional<QByteArray> picked);
    std::optional<LabProfile> currentProfile() const;

    AppContainer &m_container;
    std::unique_ptr<ProviderWatch<LabProfileState>> m_watch;
    std::shared_ptr<LabProfileState> m_profile;
    QMetaObject::Connection m_profileConnection;

    bool m_saving = false;
    bool m_logoBusy = false;
    bool m_initialized = false;
    std::optional<QByteArray> m_pickedLogo;
    bool m_logoRemoved = false;

    AppBar *m_appBar = nullptr;
    QWidget *m_page = nullptr;
    QPointer<QWidget> m_status;
    QWidget *m_body = nullptr;
    LogoManager *m_logo = nullptr;
    LabLogoPicture *m_storedLogo = nullptr;
    AppTextField *m_address = nullptr;
    AppTextField *m_phone = nullptr;
    AppTextField *m_email = nullptr;
    AppTextArea *m_footer = nullptr;
    AppTextArea *m_disclaimer = nullptr;
    AppSwitch *m_showTestPrice = nullptr;
    PrimaryButton *m_save = nullptr;
};

} // namespace quorvel
