#pragma once

// A list controller over a list read a page at a time: it holds the pages read so far (the head
// of the list, in its order), reads the first afresh on a reload and one more each time it is
// asked. Its changes apply to what it holds; an item a change stored that it does not hold stands
// where the list orders it when that is among the pages held, and is left to its page otherwise.
//
// What makes a held list stale, and so read afresh, is decided here and nowhere else:
// - a visit of its screen (visit()): another PC's work shows on the next visit;
// - a change made here that touches what its rows show but that it does not apply itself (a
//   patient, results, a doctor or technician: the changes the list follows, told by labChanged),
//   and a restore, which every list follows (lists that are not paged, and the audit log, follow
//   them through followLabChanges too). A list applies its own changes (a patient stored, a
//   payment taken) to what it holds, from what the store returned;
// - a change of data mode or a logout: the session's lists are rebuilt with it (watchSession).
// A list read afresh keeps what it holds on show until the new first page replaces it: no empty
// list meanwhile, and the rows in view stay where they were.

#include "core/async/shared_task.h"
#include "core/di/lab_changes.h"
#include "core/di/list_controller.h"
#include "core/di/page_reader.h"
#include "core/utils/list_pages.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <functional>
#include <utility>

namespace quorvel {

template<typename T>
class PagedListController : public ListController<T>
{
public:
    using Page = PageOf<T>;
    using Reader = std::function<QCoro::Task<Page>(std::optional<KeyCursor> after, int limit)>;

    // `follows`: the changes made here that touch what the rows show beyond what the list applies
    // itself; a restore is followed by every list.
    PagedListController(AppContainer &container, int pageSize, LabChanges follows = {})
        : ListController<T>(container)
        , m_pageSize(pageSize)
    {
        followLabChanges(this, container, follows, [this] { readAgain(); });
    }

    // Its screen was opened: what is held shows at once and the first page is read afresh (a
    // first page on its way already is not asked for twice). Only the first page of what is held
    // stays on show: rows past it would go from under the user when the new page comes.
    void visit()
    {
        const auto &held = this->state();
        if (held.isLoading())
            return;
        if (held.hasValue() && !held.hasError() && held.value().size() > m_pageSize)
            this->setState(AsyncValue<QList<T>>::data(held.value().first(m_pageSize)));
        reloadPages();
    }

    int pageSize() const { return m_pageSize; }
    // Whether the list goes on past the items held.
    bool hasMore() const { return m_next.has_value(); }
    bool isLoadingMore() const { return m_loadingMore; }

    // Reads the next page, unless one is on its way or the list is loading or ends; a page that
    // cannot be read is told to nextPageFailed and asked again at the next call. Asked while the
    // list is read afresh (its held items on show), it is asked again after the new first page.
    void loadMore()
    {
        const auto &held = this->state();
        if (held.isLoading() && held.hasValue()) {
            m_moreAskedAgain = true;
            return;
        }
        if (!m_next || m_loadingMore || held.isLoading() || !held.hasValue() || held.hasError())
            return;
        Reader reader;
        try {
            reader = pageReader();
        } catch (...) {
            nextPageFailed(std::current_exception());
            return;
        }
        m_loadingMore = true;
        fireAndForget(readMore(QPointer<PagedListController>(this), std::move(reader), *m_next, m_read, m_pageSize),
            QStringLiteral("PagedListController.loadMore"));
    }

protected:
    // How pages are read now; throws (the list's failure) when they cannot be.
    virtual Reader pageReader() = 0;
    virtual void nextPageFailed(std::exception_ptr failure) = 0;

    // Reads the first page afresh; pages on their way are dropped, and one that was asked for is
    // asked for again after the new first page (the view that asked may stay as tall, and not ask
    // again).
    void reloadPages() { readFirstPages(m_pageSize); }

    // Read afresh while it may be on show: as many rows as it holds (up to a bound), so that the
    // rows in view and the scroll position stay.
    void readAgain()
    {
        const qsizetype held = this->state().hasValue() ? this->state().value().size() : 0;
        const qsizetype pages = std::clamp<qsizetype>((held + m_pageSize - 1) / m_pageSize, 1, kMostPagesReadAgain);
        readFirstPages(int(pages * m_pageSize));
    }

private:
    // The first `limit` rows read afresh, as one page.
    void readFirstPages(int limit)
    {
        const quint64 read = ++m_read;
        m_next.reset();
        m_moreAskedAgain = m_moreAskedAgain || m_loadingMore;
        m_loadingMore = false;
        Reader reader;
        try {
            reader = pageReader();
        } catch (...) {
            this->setState(this->state().toError(std::current_exception()));
            return;
        }
        this->setState(this->state().toLoading());
        fireAndForget(readFirst(QPointer<PagedListController>(this), std::move(reader), read, limit),
            QStringLiteral("PagedListController.reload"));
    }

protected:
    // `change` applied to what is held; a list still loading, or failed, is read again instead (the
    // change is stored, so the new read holds it).
    void change(const std::function<void(QList<T> &)> &change)
    {
        const auto &held = this->state();
        if (held.isLoading() || !held.hasValue() || held.hasError()) {
            reloadPages();
            return;
        }
        this->edit(change);
    }

    // Items whose records are gone for good leave what is held at once, in whatever state the list
    // is: one shown while the list is read afresh is not offered after its deletion.
    void drop(const std::function<bool(const T &)> &gone)
    {
        const auto &held = this->state();
        if (!held.hasValue())
            return;
        QList<T> list = held.value();
        if (list.removeIf(gone) == 0)
            return;
        AsyncValue<QList<T>> kept = AsyncValue<QList<T>>::data(std::move(list));
        if (held.isLoading())
            kept = kept.toLoading();
        else if (held.hasError())
            kept = kept.toError(held.error());
        this->setState(std::move(kept));
    }

    // `stored` replaces the item of its id where one is held; a new one stands before the first
    // held item `comesBefore` puts after it, or last when the list ends with what is held.
    void place(const T &stored, const std::function<bool(const T &, const T &)> &comesBefore)
    {
        const bool more = hasMore();
        change([&](QList<T> &list) {
            // Looked for without a copy of the list: it is copied once, by the change itself.
            const QList<T> &held = std::as_const(list);
            const auto found
                = std::find_if(held.begin(), held.end(), [&](const T &item) { return listItemId(item) == listItemId(stored); });
            if (found != held.end()) {
                list[found - held.begin()] = stored;
                return;
            }
            const auto at
                = std::find_if(held.begin(), held.end(), [&](const T &item) { return comesBefore(stored, item); });
            if (at != held.end())
                list.insert(at - held.begin(), stored);
            else if (!more)
                list.append(stored);
        });
    }

private:
    static QCoro::Task<Page> readPage(Reader reader, std::optional<KeyCursor> after, int limit)
    {
        QCoro::Task<Page> reading = reader(std::move(after), limit);
        co_return co_await std::move(reading);
    }

    static QCoro::Task<> readFirst(QPointer<PagedListController> self, Reader reader, quint64 read, int limit)
    {
        Page page;
        std::exception_ptr failure;
        try {
            QCoro::Task<Page> reading = readPage(std::move(reader), std::nullopt, limit);
            page = co_await std::move(reading);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || self->m_read != read)
            co_return;
        const bool askAgain = std::exchange(self->m_moreAskedAgain, false);
        if (failure) {
            self->setState(self->state().toError(failure));
            co_return;
        }
        self->m_next = page.next;
        self->setState(AsyncValue<QList<T>>::data(std::move(page.items)));
        if (askAgain && self)
            self->loadMore();
    }

    static QCoro::Task<> readMore(
        QPointer<PagedListController> self, Reader reader, KeyCursor after, quint64 read, int limit)
    {
        Page page;
        std::exception_ptr failure;
        try {
            QCoro::Task<Page> reading = readPage(std::move(reader), std::move(after), limit);
            page = co_await std::move(reading);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || self->m_read != read)
            co_return;
        self->m_loadingMore = false;
        if (failure) {
            self->nextPageFailed(failure);
            co_return;
        }
        self->m_next = page.next;
        self->edit([&](QList<T> &list) {
            // An item made here since the first page may stand in both: the one held stays.
            QSet<QString> held;
            for (const T &item : std::as_const(list))
                held.insert(listItemId(item));
            for (T &item : page.items) {
                if (!held.contains(listItemId(item)))
                    list.append(std::move(item));
            }
        });
    }

    // A list scrolled far is read again as this many pages, the rest as it is scrolled once more.
    static constexpr qsizetype kMostPagesReadAgain = 10;

    int m_pageSize;
    std::optional<KeyCursor> m_next;
    bool m_loadingMore = false;
    bool m_moreAskedAgain = false; // a next page dropped by a reload or asked for during one
    quint64 m_read = 0; // pages of an older read are dropped
};

} // namespace quorvel
