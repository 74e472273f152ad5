#pragma once

#include <QByteArray>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace quorvel {

class AppButton;

// The report settings' logo panel: an "Upload Logo" button while there is no logo, otherwise a
// thumbnail, what the logo is ("New logo uploaded" or "Logo on file") and "Replace" / "Remove".
// While a logo action runs it shows a spinner in place of the actions. It stores nothing.
class LogoManager : public QWidget
{
    Q_OBJECT
public:
    LogoManager(std::function<void()> onPick, std::function<void()> onRemove, QWidget *parent = nullptr);

    // `picked`: the picture chosen in this visit; `onFile`: a stored logo exists; `stored`: its
    // picture, once read (a placeholder stands in for it until then, or when it cannot be read).
    void setState(const std::optional<QByteArray> &picked, bool onFile, bool busy,
        const std::optional<QByteArray> &stored = std::nullopt);

    bool showsPanel() const { return m_picked.has_value() || m_onFile; }
    QString caption() const;
    bool isBusy() const { return m_busy; }
    // Null while not shown.
    AppButton *uploadButton() const { return m_upload; }
    AppButton *replaceButton() const { return m_replace; }
    AppButton *removeButton() const { return m_remove; }
    QWidget *spinner() const { return m_spinner; }
    QLabel *thumbnail() const { return m_thumbnail; }

private:
    void rebuild();

    std::function<void()> m_onPick;
    std::function<void()> m_onRemove;
    std::optional<QByteArray> m_picked;
    bool m_onFile = false;
    std::optional<QByteArray> m_stored;
    bool m_busy = false;
    QWidget *m_content = nullptr;
    AppButton *m_upload = nullptr;
    AppButton *m_replace = nullptr;
    AppButton *m_remove = nullptr;
    QWidget *m_spinner = nullptr;
    QLabel *m_thumbnail = nullptr;
    QLabel *m_caption = nullptr;
};

} // namespace quorvel
