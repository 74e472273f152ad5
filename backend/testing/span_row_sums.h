#pragma once

// What the Financial Sheet's figures of a span are when summed straight from a lab's rows, as the
// app sums its own list: the reference the backend's kept totals must equal to the last digit.

#include "backend_fixture.h"

#include <nlohmann/json.hpp>

#include <string>

namespace quorvel::backend::testing {

// {total_sales, tests_count, total_pending, total_received} of `owner`'s rows in [from, to), as
// the JSON the span functions answer (the same float8 text, so equal sums compare equal).
inline nlohmann::json spanRowSums(
    BackendFixture &backend, const std::string &owner, const std::string &from, const std::string &to)
{
    static const char *const kSql = R"(
with span as (
    select v.created_at, v.id, v.discount_amount::float8 as discount
    from public.invoices v
    where v.owner_id = $1::uuid and v.created_at >= $2::timestamptz and v.created_at < $3::timestamptz
), lined as (
    select i.invoice_id, count(*) as lines, sum(i.amount::float8 order by i.ctid) as subtotal
    from public.invoice_items i where i.owner_id = $1::uuid group by i.invoice_id
), paid as (
    select y.invoice_id, sum(y.amount::float8 order by y.paid_at desc, y.id desc) as paid
    from public.payments y where y.owner_id = $1::uuid group by y.invoice_id
), valued as (
    select s.created_at, s.id, coalesce(l.lines, 0) as lines,
        greatest(coalesce(l.subtotal, 0) - s.discount, 0) as amount, coalesce(p.paid, 0) as paid
    from span s left join lined l on l.invoice_id = s.id left join paid p on p.invoice_id = s.id
)
select json_build_object(
    'total_sales', coalesce((select sum(amount order by created_at desc, id desc) from valued), 0),
    'tests_count', coalesce((select sum(lines) from valued), 0),
    'total_pending', coalesce((select sum(case when amount - paid < 0.005::float8 then 0::float8
        else amount - paid end order by created_at desc, id desc) from valued), 0),
    'total_received', coalesce((select sum(y.amount::float8
            order by y.paid_at desc, v.created_at desc, v.id desc, y.id desc)
        from public.payments y join public.invoices v on v.owner_id = y.owner_id and v.id = y.invoice_id
        where y.owner_id = $1::uuid and y.paid_at >= $2::timestamptz and y.paid_at < $3::timestamptz), 0)
)::text as sums)";
    const nlohmann::json rows = backend.adminQuery(kSql, {owner, from, to});
    return nlohmann::json::parse(rows.at(0).at("sums").get<std::string>());
}

// How many of `owner`'s invoices have kept figures (line count, sums, paid) other than their rows
// give; 0 when every kept figure is the rows' own.
inline long long invoicesWithFiguresOtherThanTheirRows(BackendFixture &backend, const std::string &owner)
{
    static const char *const kSql = R"(
with lined as (
    select i.invoice_id, count(*) as lines, sum(i.amount::float8 order by i.ctid) as subtotal
    from public.invoice_items i where i.owner_id = $1::uuid group by i.invoice_id
), paid as (
    select y.invoice_id, sum(y.amount::float8 order by y.paid_at desc, y.id desc) as paid
    from public.payments y where y.owner_id = $1::uuid group by y.invoice_id
)
select count(*) as n from public.invoices v
join private.invoice_span_figures f on f.invoice_id = v.id
left join lined l on l.invoice_id = v.id left join paid p on p.invoice_id = v.id
where v.owner_id = $1::uuid and (f.lines <> coalesce(l.lines, 0) or f.subtotal <> coalesce(l.subtotal, 0)
    or f.paid <> coalesce(p.paid, 0) or f.amount <> greatest(coalesce(l.subtotal, 0) - v.discount_amount::float8, 0)
    or f.owner_id <> v.owner_id or f.created_at <> v.created_at))";
    return std::stoll(backend.adminQuery(kSql, {owner}).at(0).at("n").get<std::string>());
}

} // namespace quorvel::backend::testing
