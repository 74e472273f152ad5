#pragma once

#include "core/di/app_container.h"
#include "features/support/presentation/support_providers.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace quorvel {

class AppBar;
class AppButton;
class AppTextArea;
class InlineErrorBanner;
class PrimaryButton;

// The optional screenshot: "Attach Screenshot", or the picture with its name, Replace and Remove.
class ScreenshotField : public QWidget
{
    Q_OBJECT
public:
    ScreenshotField(std::function<void()> onPick, std::function<void()> onRemove, QWidget *parent = nullptr);
    void show(const std::optional<QByteArray> &bytes, const std::optional<QString> &fileName, bool enabled);

    AppButton *attachButton() const { return m_attach; }
    AppButton *replaceButton() const { return m_replace; }
    AppButton *removeButton() const { return m_remove; }
    bool showsPicture() const;
    QString nameText() const;

private:
    QWidget *m_attachHost;
    AppButton *m_attach;
    QWidget *m_box;
    QLabel *m_preview;
    QLabel *m_name;
    AppButton *m_replace;
    AppButton *m_remove;
};

// A bordered row that opens a contact: icon, grey label over the blue value, a chevron.
class ContactRow : public QAbstractButton
{
    Q_OBJECT
public:
    ContactRow(const QString &icon, const QString &label, const QString &value, std::function<void()> onTap,
        QWidget *parent = nullptr);
    QString value() const { return m_value; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_value;
};

// "Customer Support": a message with an optional screenshot to the operator, and the contacts.
class SupportScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 640;

    explicit SupportScreen(AppContainer &container, QWidget *parent = nullptr);

    AppBar *appBar() const { return m_appBar; }
    AppTextArea *messageInput() const { return m_message; }
    ScreenshotField *screenshotField() const { return m_screenshot; }
    PrimaryButton *sendButton() const { return m_send; }
    std::optional<QString> errorText() const { return m_error; }
    bool isSending() const { return m_sending; }
    bool showsOfflineNote() const;
    ContactRow *emailRow() const { return m_emailRow; }
    ContactRow *whatsAppRow() const { return m_whatsAppRow; }
    bool hasScreenshot() const { return m_screenshotBytes.has_value(); }

    void send();
    QCoro::Task<> pickScreenshot();
    void removeScreenshot();

    static QString offlineMessage();

private:
    static QCoro::Task<> runSend(QPointer<SupportScreen> self, AppContainer *container, QString message);
    void setError(std::optional<QString> error);
    void setSending(bool sending);
    void showScreenshot();
    QString labName() const;
    QString userEmail() const;
    void openContact(const QUrl &url, const QString &target);

    AppContainer &m_container;
    SupportContact m_contact;
    bool m_sending = false;
    std::optional<QString> m_error;
    std::optional<QByteArray> m_screenshotBytes;
    std::optional<QString> m_screenshotName;

    AppBar *m_appBar;
    InlineErrorBanner *m_banner;
    QLabel *m_offlineNote = nullptr;
    AppTextArea *m_message;
    ScreenshotField *m_screenshot;
    PrimaryButton *m_send;
    ContactRow *m_emailRow;
    ContactRow *m_whatsAppRow;
};

} // namespace quorvel
