#pragma once

#include "features/reports/domain/report_detail.h"
#include "features/reports/presentation/report_release.h"

#include <QWidget>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace quorvel {

class AppBar;
class AppButton;
class PrimaryButton;
class ProgressSpinner;

// A white bordered card with rounded corners at full width; `content()` takes its rows.
class ReportCardBox : public QWidget
{
    Q_OBJECT
public:
    explicit ReportCardBox(QWidget *parent = nullptr);
    QVBoxLayout *content() const { return m_content; }
    // A titled section: the title in semi-bold above `body`.
    void addSection(const QString &title, QWidget *body);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_content;
};

// Label-over-value pairs, each 200 wide, left to right, wrapping.
class DetailGrid : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPairWidth = 200;
    explicit DetailGrid(const QList<std::pair<QString, QString>> &pairs, QWidget *parent = nullptr);
};

// One report's results: "No results entered yet." or the five columns with flags and bars.
class ResultsTable : public QWidget
{
    Q_OBJECT
public:
    explicit ResultsTable(const QList<ReportParameterResult> &results, QWidget *parent = nullptr);
};

// The QR code of a link, 72 by 72, above "Scan to Verify"; takes no space while it has no link.
class VerificationQrTile : public QWidget
{
    Q_OBJECT
public:
    explicit VerificationQrTile(QWidget *parent = nullptr);
    void setLink(const std::optional<QString> &link);
    std::optional<QString> link() const { return m_link; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<QString> m_link;
};

// "Generate PDF", "Print" and "Send via WhatsApp" at full width, each with its own busy state.
class ReleaseButtons : public QWidget
{
    Q_OBJECT
public:
    ReleaseButtons(std::function<void(ReleaseAction)> onPressed, QWidget *parent = nullptr);
    void setBusy(ReleaseAction action, bool busy);
    bool isBusy(ReleaseAction action) const;
    QAbstractButton *button(ReleaseAction action) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeSpinners();

    PrimaryButton *m_pdf;
    AppButton *m_print;
    AppButton *m_whatsApp;
    ProgressSpinner *m_printSpinner;
    ProgressSpinner *m_whatsAppSpinner;
};

// The frame the report pages share: the app bar, a centred spinner while loading, a centred
// message when loading failed, then a scrolling column at most `maxWidth` wide, centred.
class ReportPageFrame : public QWidget
{
    Q_OBJECT
public:
    ReportPageFrame(const QString &title, int maxWidth, QWidget *parent = nullptr);

    AppBar *appBar() const { return m_appBar; }
    // The load failure's message; empty unless one is shown.
    QString errorText() const;
    // The texts the body shows (for tests), in order.
    QStringList texts() const;

protected:
    void showLoadError(const QString &text);
    // Replaces the column's content with `body` and shows it.
    void setBody(QWidget *body);
    QWidget *body() const { return m_body; }

private:
    AppBar *m_appBar;
    QWidget *m_loading;
    QLabel *m_error;
    QWidget *m_scroll;
    QVBoxLayout *m_column;
    QWidget *m_body = nullptr;
};

// "Powered by Quorvel  ·  Created by Darvonic", centred, muted.
QWidget *creditLine(QWidget *parent);
// The lab's logo in a `size` square (fitted, aspect kept; named "labLogo"), or the product mark
// while the lab has no picture that can be shown.
QWidget *labLogoMark(const std::optional<QByteArray> &picture, int size, QWidget *parent);
// "<age> Yr(s) / <gender>".
QString ageGenderText(const ReportDetail &report);
// The text for a missing optional value: the value, else `missing`.
QString orMissing(const std::optional<QString> &value, const QString &missing = QStringLiteral("\u2014"));

} // namespace quorvel
