#pragma once

#include <QWidget>

#include <optional>

class QBoxLayout;

namespace quorvel {

class AppLogo;
class ElidedLabel;

// The lab's identity line at the top of each section: the product mark, the lab's name (or
// "Quorvel") over "Laboratory Management System", and the credit line, beside them when wide and
// under them when compact.
class LabBrandRow : public QWidget
{
    Q_OBJECT
public:
    // The credit line's text. It is empty in this build, and an empty credit line takes no room.
    static const QString kCreditLine;

    explicit LabBrandRow(
        const std::optional<QString> &labName = std::nullopt, bool compact = false, QWidget *parent = nullptr);

    void setLabName(const std::optional<QString> &labName);
    QString shownName() const;
    void setCompact(bool compact);
    bool isCompact() const { return m_compact; }
    ElidedLabel *creditLabel() const { return m_credit; }

private:
    void relayout();

    bool m_compact;
    AppLogo *m_logo;
    ElidedLabel *m_name;
    ElidedLabel *m_tagline;
    ElidedLabel *m_credit;
    QWidget *m_identity;
};

} // namespace quorvel
