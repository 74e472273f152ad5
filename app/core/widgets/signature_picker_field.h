#pragma once

#include <QByteArray>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;

namespace quorvel {

class AppButton;
class SignaturePreview;

// A doctor's or technician's signature picture: an "Add Signature" button while there is none,
// otherwise a box with a preview, what is on file, "Replace" and "Remove". It checks the chosen
// file (kind and size) and hands its bytes to the caller; it stores nothing itself.
class SignaturePickerField : public QWidget
{
public:
    static constexpr qint64 kMaxBytes = 5 * 1024 * 1024;

    explicit SignaturePickerField(QWidget *parent = nullptr);

    void setNewSignatureBytes(const std::optional<QByteArray> &bytes);
    void setHasSavedSignature(bool hasSaved);
    void setOnPicked(std::function<void(const QByteArray &)> onPicked) { m_onPicked = std::move(onPicked); }
    void setOnRemove(std::function<void()> onRemove) { m_onRemove = std::move(onRemove); }

    bool showsBox() const;
    QString statusText() const;

    // The picking steps: the file dialog, the kind check, the size check, then onPicked.
    QCoro::Task<> pick();

    // The text after the last point of the file name, lower-cased; empty without a point.
    static QString fileKind(const QString &fileName);
    static bool isAcceptedKind(const QString &kind);

private:
    void fireAndForgetPick();
    void rebuild();
    void fail(const QString &message);

    std::optional<QByteArray> m_newBytes;
    bool m_hasSaved = false;
    std::function<void(const QByteArray &)> m_onPicked;
    std::function<void()> m_onRemove;
    AppButton *m_addButton;
    QWidget *m_box;
    SignaturePreview *m_preview;
    QLabel *m_status;
    AppButton *m_replace;
    AppButton *m_remove;
};

} // namespace quorvel
