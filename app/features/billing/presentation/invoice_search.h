#pragma once

#include "core/di/app_container.h"
#include "core/di/async_value.h"
#include "features/billing/domain/billing_use_cases.h"

#include <QObject>
#include <QPointer>

#include <optional>

namespace quorvel {

// The invoices of the lab's list that a search and a status let through (the rules of
// BillingScreen::applyFilters), found by reading the list a page at a time in its order: the first
// matches show as soon as they are found, more as the list is scrolled to its end. The newest
// search wins; a search's matches stay on show while the next one reads.
class InvoiceSearch : public QObject
{
    Q_OBJECT
public:
    // How many matches a search reads up to before it waits for the list to be scrolled.
    static constexpr int kMatchesPerRound = 50;

    explicit InvoiceSearch(AppContainer &container, QObject *parent = nullptr);

    // Starts a search afresh.
    void start(const QString &query, std::optional<InvoiceStatus> status);
    // Stops the search in flight and forgets its matches.
    void clear();
    // Reads on for more matches, unless a round is on its way or the list has been read to its end.
    void loadMore();

    // Loading until the first round of a search answers (with the matches before it, if any).
    const AsyncValue<QList<Invoice>> &state() const { return m_state; }
    bool hasMore() const { return m_next.has_value(); }
    bool isActive() const { return m_active; }

    // An invoice a change stored: held or placed as the filters and the list's order say.
    void takeStored(const Invoice &stored);
    void takeRemoved(const QString &invoiceId);

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> readRound(QPointer<InvoiceSearch> self, std::shared_ptr<GetInvoicePageUseCase> useCase,
        std::optional<InvoicePageCursor> after, quint64 search);
    bool matches(const Invoice &invoice) const;
    // Whether a change can be applied to the matches held: not while the search is inactive, nor
    // while its first round reads (the search starts again instead).
    bool heldForChange();
    void set(AsyncValue<QList<Invoice>> state);

    AppContainer &m_container;
    QString m_query;
    std::optional<InvoiceStatus> m_status;
    AsyncValue<QList<Invoice>> m_state = AsyncValue<QList<Invoice>>::loading();
    std::optional<InvoicePageCursor> m_next;
    // The creation time the list has been read down to, where a round stopped before its end.
    std::optional<QDateTime> m_readDownTo;
    bool m_active = false;
    bool m_reading = false;
    quint64 m_search = 0;
};

} // namespace quorvel
