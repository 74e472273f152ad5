#pragma once

#include <QPointer>
#include <QStringList>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace quorvel {

// The red banner at the top of a form: nothing (and no space) without a message; with one, a
// tinted box with an error icon and the wrapped message, followed by `bottomSpacing` pixels.
// Appearing, changing and disappearing animate its height over 200 ms, anchored at the top.
class InlineErrorBanner : public QWidget
{
    Q_OBJECT
public:
    explicit InlineErrorBanner(QWidget *parent = nullptr, int bottomSpacing = 16);

    void setMessage(const std::optional<QString> &message);
    void clear() { setMessage(std::nullopt); }
    std::optional<QString> message() const { return m_message; }
    int bottomSpacing() const { return m_bottomSpacing; }
    void setBottomSpacing(int spacing);
    bool isAnimating() const { return bool(m_animation); }
    // The Material icon before the text (an error mark unless told otherwise); the text takes the
    // widget's font.
    void setIconName(const QString &name);
    QString iconName() const { return m_icon; }

    // The height the banner settles at for a width (0 without a message).
    int targetHeight(int width) const;
    // The height it would settle at showing `message` (for keeping room for it beforehand).
    int heightForMessage(const QString &message, int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int boxHeight(const QString &text, int width) const;

    std::optional<QString> m_message;
    QString m_icon = QStringLiteral("error_outline_rounded");
    QString m_shown; // drawn while the banner closes, so the box slides shut with its text
    int m_bottomSpacing;
    qreal m_fromHeight = 0;
    qreal m_progress = 1;
    QPointer<QVariantAnimation> m_animation;
};

// Keeps a banner's room in a form whether it shows a message or not: as much as the tallest of
// `texts` takes at the slot's width (or what the banner asks for, when more). The banner opens and
// closes inside it, so the fields under it never move from under the pointer.
class InlineErrorBannerSlot : public QWidget
{
public:
    // Takes `banner` as its child.
    InlineErrorBannerSlot(InlineErrorBanner *banner, QStringList texts, QWidget *parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(0, 0); }

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeBanner();

    InlineErrorBanner *m_banner;
    QStringList m_texts;
};

} // namespace quorvel
