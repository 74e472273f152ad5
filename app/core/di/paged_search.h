#pragma once

// A search answered by the database a page at a time: the reader reads the pages of the list's
// rows that the search picks (in the list's order, with the list's cursors), and the test keeps
// the true matches of what comes back (a database may pick a few more: see
// core/utils/search_text.h). A round reads on until it holds a round's worth of matches or the
// pages end: one page, unless the database picked more than it matched. The first round answers
// the search; the next ones come as the matches are scrolled to their end. The newest search wins;
// a search's matches stay on show while the next one reads.

#include "core/async/shared_task.h"
#include "core/di/async_state.h"
#include "core/utils/list_pages.h"

#include <QPointer>

#include <algorithm>
#include <functional>

namespace quorvel {

template<typename T>
class PagedSearch : public StateNotifier
{
public:
    using Reader = std::function<QCoro::Task<PageOf<T>>(std::optional<KeyCursor> after, int limit)>;
    using Test = std::function<bool(const T &)>;
    // Whether the first comes before the second in the list's order.
    using Order = std::function<bool(const T &, const T &)>;

    static constexpr int kMatchesPerRound = 50;
    static constexpr int kPageSize = 100;

    explicit PagedSearch(Order order, QObject *parent = nullptr)
        : StateNotifier(parent)
        , m_order(std::move(order))
    { }

    // Starts a search afresh with `test` over the pages `reader` reads (which may throw: the
    // search's failure).
    void start(Test test, const std::function<Reader()> &reader)
    {
        const quint64 search = ++m_search;
        m_test = std::move(test);
        m_makeReader = reader;
        m_active = true;
        m_next.reset();
        m_lastRead.reset();
        Reader reading;
        try {
            reading = reader();
        } catch (...) {
            m_reading = false;
            set(m_state.toError(std::current_exception()));
            return;
        }
        m_reading = true;
        set(m_state.toLoading());
        fireAndForget(readRound(QPointer<PagedSearch>(this), std::move(reading), std::nullopt, search),
            QStringLiteral("PagedSearch.start"));
    }

    // The same search again (a retry after a failure).
    void restart()
    {
        if (m_active)
            start(m_test, m_makeReader);
    }

    // Stops the search in flight and forgets its matches.
    void clear()
    {
        ++m_search;
        m_active = false;
        m_reading = false;
        m_next.reset();
        m_lastRead.reset();
        set(AsyncValue<QList<T>>::loading());
    }

    // Reads on for more matches, unless a round is on its way or the list has been read to its end.
    void loadMore()
    {
        if (!m_active || m_reading || !m_next || m_state.isLoading() || m_state.hasError())
            return;
        Reader reading;
        try {
            reading = m_makeReader();
        } catch (...) {
            return;
        }
        m_reading = true;
        fireAndForget(readRound(QPointer<PagedSearch>(this), std::move(reading), m_next, m_search),
            QStringLiteral("PagedSearch.loadMore"));
    }

    // Loading until the first round of a search answers (with the matches before it, if any).
    const AsyncValue<QList<T>> &state() const { return m_state; }
    bool hasMore() const { return m_next.has_value(); }
    bool isActive() const { return m_active; }

    // An item a change stored: kept, dropped or placed as the test and the list's order say.
    void takeStored(const T &stored)
    {
        if (!heldForChange())
            return;
        QList<T> list = m_state.value();
        const auto held = std::find_if(list.begin(), list.end(), [&](const T &item) { return listItemId(item) == listItemId(stored); });
        if (held != list.end()) {
            if (m_test(stored))
                *held = stored;
            else
                list.erase(held);
        } else if (m_test(stored) && (!m_lastRead || !m_order(*m_lastRead, stored))) {
            // Within what the search has read: placed by the list's order (a later round finds the rest).
            const auto at
                = std::find_if(list.begin(), list.end(), [&](const T &item) { return m_order(stored, item); });
            list.insert(at, stored);
        } else {
            return;
        }
        set(AsyncValue<QList<T>>::data(std::move(list)));
    }

    void takeRemoved(const QString &id)
    {
        dropWhere([&](const T &item) { return listItemId(item) == id; });
    }

    // Items whose records are gone for good (a patient's, deleted with the patient) leave the
    // matches, found on whatever page.
    void dropWhere(const Test &gone)
    {
        if (!heldForChange())
            return;
        QList<T> list = m_state.value();
        if (list.removeIf(gone) == 0)
            return;
        set(AsyncValue<QList<T>>::data(std::move(list)));
    }

private:
    // Whether a change can be applied to the matches held: not while the search is inactive, nor
    // while its first round reads (the search starts again instead: it may or may not have read
    // the change).
    bool heldForChange()
    {
        if (!m_active)
            return false;
        if (m_state.isLoading() || !m_state.hasValue()) {
            restart();
            return false;
        }
        return true;
    }

    void set(AsyncValue<QList<T>> state)
    {
        m_state = std::move(state);
        Q_EMIT changed();
    }

    static QCoro::Task<> readRound(
        QPointer<PagedSearch> self, Reader reader, std::optional<KeyCursor> after, quint64 search)
    {
        QList<T> found;
        std::optional<T> lastRead;
        std::exception_ptr failure;
        try {
            do {
                QCoro::Task<PageOf<T>> reading = reader(after, kPageSize);
                PageOf<T> page = co_await std::move(reading);
                if (!self || self->m_search != search)
                    co_return;
                if (!page.items.isEmpty())
                    lastRead = page.items.last();
                for (T &item : page.items) {
                    if (self->m_test(item))
                        found.append(std::move(item));
                }
                after = page.next;
            } while (after && found.size() < kMatchesPerRound);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || self->m_search != search)
            co_return;
        self->m_reading = false;
        if (failure) {
            // The search failed (what it found stays held, behind the failure).
            self->set(self->m_state.toError(failure));
            co_return;
        }
        QList<T> list = self->m_state.isLoading() ? QList<T>() : self->m_state.value();
        // A change made meanwhile may have placed one of these already.
        for (T &item : found) {
            if (std::none_of(list.cbegin(), list.cend(), [&](const T &held) { return listItemId(held) == listItemId(item); }))
                list.append(std::move(item));
        }
        self->m_next = after;
        if (after)
            self->m_lastRead = std::move(lastRead);
        else
            self->m_lastRead.reset();
        self->set(AsyncValue<QList<T>>::data(std::move(list)));
    }

    Order m_order;
    Test m_test;
    std::function<Reader()> m_makeReader;
    AsyncValue<QList<T>> m_state = AsyncValue<QList<T>>::loading();
    std::optional<KeyCursor> m_next;
    // The last item read, where a round stopped before the list's end.
    std::optional<T> m_lastRead;
    bool m_active = false;
    bool m_reading = false;
    quint64 m_search = 0;
};

} // namespace quorvel
