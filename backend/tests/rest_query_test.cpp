// The query-language parsers on their own: what they accept from the app's requests and what they
// refuse before any SQL is built.

#include "api_error.h"
#include "http_util.h"
#include "request_head.h"
#include "rest_query.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <httplib.h>

#include <gtest/gtest.h>

namespace quorvel::backend {
namespace {

// The select text parses into three top-level items: a star, the patient embed (whose children are
// its own star and the doctor embed) and report_results, whose only child is a star.
TEST(SelectParser, ReadsTheNestedEmbedsOfTheReportDetail)
{
    const auto items = parseSelect(
        "*, patient:patients(*, doctor:doctors(name, designation, qualifications, signature_path)), report_results(*)");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].kind, SelectItem::Kind::Star);
    EXPECT_EQ(items[1].kind, SelectItem::Kind::Embed);
    EXPECT_EQ(items[1].alias, "patient");
    EXPECT_EQ(items[1].name, "patients");
    ASSERT_EQ(items[1].children.size(), 2u);
    // Index 1, because index 0 of the patient embed's children is the star of "patients(*".
    const SelectItem &doctor = items[1].children[1];
    EXPECT_EQ(doctor.outputName(), "doctor");
    ASSERT_EQ(doctor.children.size(), 4u);
    EXPECT_EQ(doctor.children[3].name, "signature_path");
    // With no alias given, outputName gives the table name, as here; for the doctor embed above it
    // gave the alias.
    EXPECT_EQ(items[2].outputName(), "report_results");
    EXPECT_EQ(items[2].children.front().kind, SelectItem::Kind::Star);
}

TEST(SelectParser, ReadsAliasesCastsAndHints)
{
    // "label:name::text" is alias, column and cast; "doctors!patients_doctor_fkey!inner" puts the
    // hint between the first two bangs and sets inner for the trailing "!inner".
    const auto items = parseSelect("id,label:name::text,owner:doctors!patients_doctor_fkey!inner(id)");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].alias, "label");
    EXPECT_EQ(items[1].cast, "text");
    EXPECT_EQ(items[2].hint, "patients_doctor_fkey");
    EXPECT_TRUE(items[2].inner);
}

TEST(SelectParser, RefusesTextThatIsNotTheQueryLanguage)
{
    // In order: a statement separator, a subselect, a schema-qualified table, an unclosed embed,
    // text after a cast, a cast type that is refused, a trailing comma, a line comment and an
    // unterminated quote.
    for (const char *text : {"id;drop table patients", "id,(select 1)", "*,auth.users(*)", "id,doctor:doctors(id",
             "id::text;drop", "name::regclass", "id,", "-- comment", "id,\"unterminated"}) {
        SCOPED_TRACE(text);
        try {
            parseSelect(text);
            // Reached only if parseSelect returned; an exception other than ApiError escapes and
            // fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const ApiError &error) {
            // Every refusal must carry status 400 and code PGRST100, not just any ApiError.
            EXPECT_EQ(error.status(), 400);
            EXPECT_EQ(error.body()["code"], "PGRST100");
        }
    }
}

TEST(FilterParser, ReadsEveryOperatorTheAppSends)
{
    struct Case
    {
        const char *expression;
        FilterOp op;
        bool negated;
        std::vector<std::string> values;
        std::string list; // in: the array literal bound
    };
    // Only the first dot ends the operator, so "eq.a.b.c" keeps "a.b.c" whole. "eq." gives one
    // empty value, "is.NULL" is read as "null", and "not." sets negated on the same operator.
    const std::vector<Case> cases = {
        {"eq.abc", FilterOp::Eq, false, {"abc"}},
        {"eq.a.b.c", FilterOp::Eq, false, {"a.b.c"}},
        {"eq.", FilterOp::Eq, false, {""}},
        {"neq.x", FilterOp::Neq, false, {"x"}},
        {"gte.2024-01-01T00:00:00Z", FilterOp::Gte, false, {"2024-01-01T00:00:00Z"}},
        {"lt.5", FilterOp::Lt, false, {"5"}},
        {"ilike.*rao*", FilterOp::Ilike, false, {"*rao*"}},
        {"is.NULL", FilterOp::Is, false, {"null"}},
        {"not.is.null", FilterOp::Is, true, {"null"}},
        {"in.(1,2,3)", FilterOp::In, false, {}, "{1,2,3}"},
        {"not.in.(a)", FilterOp::In, true, {}, "{a}"},
        {"in.()", FilterOp::In, false, {}, "{}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        // The column name is passed separately; the expression holds only the operator and its
        // value.
        const Filter f = parseFilter("col", c.expression);
        EXPECT_EQ(f.op, c.op);
        EXPECT_EQ(f.negated, c.negated);
        EXPECT_EQ(f.values, c.values);
        // For operators other than in, list is left as the empty default, so its literal must come
        // back empty too.
        EXPECT_EQ(f.list.literal, c.list);
    }
}

TEST(FilterParser, InListKeepsCommasQuotesAndParenthesesInsideQuotedValues)
{
    EXPECT_EQ(parseInList(R"q(("A,B","Say \"hi\"","(x)",plain,"back\\slash"))q"),
        (std::vector<std::string> {"A,B", "Say \"hi\"", "(x)", "plain", "back\\slash"}));
    // An empty pair of quotes is an empty value, not a missing one.
    EXPECT_EQ(parseInList(R"q(("",x))q"), (std::vector<std::string> {"", "x"}));
}

TEST(FilterParser, InListReadsUnquotedValuesAsTheHostedServiceDoes)
{
    // What the JS client sends for .in("col", ['a,b', 'c"d', 'e(f)']): it quotes only values with
    // a comma or a parenthesis, and a quote in any other value goes as it is.
    EXPECT_EQ(parseFilter("col", R"q(in.("a,b",c"d,"e(f)"))q").list.literal, R"q({"a,b","c\"d",e(f)})q");
    // An unquoted value keeps any quotes it holds, including one at its end.
    EXPECT_EQ(parseInList(R"q((say "hi",x"))q"), (std::vector<std::string> {"say \"hi\"", "x\""}));
    // A quoted value ends at a quote followed by a comma or the list's end; otherwise the value is
    // unquoted, quotes included.
    EXPECT_EQ(parseInList(R"q(("a"b,"c"))q"), (std::vector<std::string> {"\"a\"b", "c"}));
    // The quote never closes before the list ends, so the value is read unquoted and keeps its
    // opening quote.
    EXPECT_EQ(parseInList(R"q(("open))q"), (std::vector<std::string> {"\"open"}));
    // An open parenthesis inside an unquoted value is kept as text, and the last ")" still closes
    // the list.
    EXPECT_EQ(parseInList("(x(y,z)"), (std::vector<std::string> {"x(y", "z"}));
    // A trailing comma yields a final empty value.
    EXPECT_EQ(parseInList("(a,)"), (std::vector<std::string> {"a", ""}));
    // Spaces before "(" and after a comma are skipped, not kept in the values.
    EXPECT_EQ(parseInList(" ( a,b)"), (std::vector<std::string> {"a", "b"}));
}

TEST(FilterParser, RefusesUnknownOperatorsAndListsThatBreakOut)
{
    // The refusals cover an unknown operator, an operator with no value, an is value outside the
    // known ones, text after a list, an unclosed list, a list without parentheses, an extra or
    // nested parenthesis, text after a quoted value, and the fts operator.
    for (const char *expression : {"equals.1", "eq", "is.maybe", "in.(a),id.eq.x", "in.(a", "in.a,b", "in.(a))",
             "in.(a(b))", "in.(\"a\"),x)", "in.(\"a\"b))", "fts.word"}) {
        SCOPED_TRACE(expression);
        EXPECT_THROW(parseFilter("col", expression), ApiError);
    }
}

TEST(FilterParser, RefusesANulByteInAnyValue)
{
    // libpq would end the value at the NUL: "eq.a\0b" would look for "a".
    for (const std::string &expression : {std::string("eq.a\0b", 6), std::string("like.\0", 6),
             std::string("in.(x,a\0b)", 11), std::string("not.in.(\"a\0\")", 14), std::string("is.\0null", 8)}) {
        // The trace shows the size because the text itself would be cut at the NUL.
        SCOPED_TRACE(expression.size());
        try {
            parseFilter("col", expression);
            ADD_FAILURE() << "accepted";
        } catch (const ApiError &error) {
            EXPECT_EQ(error.status(), 400);
            // The code 22021 sets these apart from the PGRST100 syntax refusals.
            EXPECT_EQ(error.body()["code"], "22021");
        }
    }
}

// A tree written back as text, so that a table of cases can say what each one reads as.
std::string show(const FilterTree &tree)
{
    if (tree.kind == FilterTree::Kind::Leaf) {
        // A leaf reads as column, "not" if negated, then the operator's number. For example,
        // "a.not.eq.1" reads as "a not 0 [1]".
        std::string out = tree.leaf.column + (tree.leaf.negated ? " not " : " ") + std::to_string(int(tree.leaf.op));
        for (const std::string &value : tree.leaf.values)
            out += " [" + value + "]";
        // Only an in leaf adds its array literal, since its values vector stays empty.
        if (tree.leaf.op == FilterOp::In)
            out += " " + tree.leaf.list.literal;
        return out;
    }
    // A branch reads as "or{...}" or "and{...}", prefixed with "not " when negated, and its
    // children are shown recursively.
    std::string out = std::string(tree.negated ? "not " : "") + (tree.kind == FilterTree::Kind::Or ? "or{" : "and{");
    for (std::size_t i = 0; i < tree.children.size(); ++i)
        out += (i ? "; " : "") + show(tree.children[i]);
    return out + "}";
}

TEST(LogicTreeParser, ReadsTheHostedServicesGrammar)
{
    // Operators by number: eq 0, neq 1, gt 2, gte 3, lt 4, lte 5, like 6, ilike 7, in 8, is 9.
    struct Case
    {
        const char *key;
        const char *value;
        const char *reads;
    };
    // The key sets the root: "not.or" gives a negated or. An empty value shows as "[]", and a
    // quoted in value is re-quoted in the literal, as in {"x,)",y}.
    const std::vector<Case> cases = {
        {"or", "(a.eq.1,b.ilike.*x*)", "or{a 0 [1]; b 7 [*x*]}"},
        {"and", "(a.gte.2,b.lt.3)", "and{a 3 [2]; b 4 [3]}"},
        {"not.or", "(a.eq.1,b.eq.2)", "not or{a 0 [1]; b 0 [2]}"},
        {"not.and", "(a.eq.1)", "not and{a 0 [1]}"},
        {"or", "(a.eq.1,and(b.gt.2,c.lt.3))", "or{a 0 [1]; and{b 2 [2]; c 4 [3]}}"},
        {"and", "(or(a.eq.1,b.eq.2),not.and(c.eq.3,d.is.null))",
            "and{or{a 0 [1]; b 0 [2]}; not and{c 0 [3]; d 9 [null]}}"},
        {"or", "(a.not.eq.1,b.not.in.(x,y))", "or{a not 0 [1]; b not 8 {x,y}}"},
        {"or", "(a.eq.\"a,b(c)\",b.eq.x)", "or{a 0 [a,b(c)]; b 0 [x]}"},
        {"or", R"q((a.eq."say \"hi\"",b.eq."back\\slash"))q", "or{a 0 [say \"hi\"]; b 0 [back\\slash]}"},
        {"or", "(name.ilike.\"*a,b*\",name.like.*%*)", "or{name 7 [*a,b*]; name 6 [*%*]}"},
        {"or", "(a.in.(\"x,)\",y),b.eq.1)", "or{a 8 {\"x,)\",y}; b 0 [1]}"},
        {"or", "(a.eq.,b.eq.2)", "or{a 0 []; b 0 [2]}"},
        {"or", "(a.eq.1.5,b.eq.x.y)", "or{a 0 [1.5]; b 0 [x.y]}"},
        // A column called "or", "and" or "not" is a column where no "(" follows.
        {"or", "(or.eq.1,not.eq.2,and.is.true)", "or{or 0 [1]; not 0 [2]; and 9 [true]}"},
        {"or", "(not.or(a.eq.1),b.eq.2)", "or{not or{a 0 [1]}; b 0 [2]}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        try {
            // Any ApiError fails the case with the refusal's body, so a wrong reading and a
            // refusal are told apart.
            EXPECT_EQ(show(parseLogicTree(c.key, c.value)), c.reads);
        } catch (const ApiError &error) {
            ADD_FAILURE() << "refused: " << error.body().dump();
        }
    }
}

TEST(LogicTreeParser, RefusesTextOutsideTheGrammarInTheRestErrorShape)
{
    // Refusals here include a value with no parentheses, unbalanced parentheses, an empty list, a
    // column with no operator, a trailing comma, an unknown operator, text after a closing quote,
    // a space or semicolon in a column, a dotted column, an empty nested or, and text after the
    // list.
    for (const char *value : {"a.eq.1", "(a.eq.1", "(a.eq.1))", "()", "(a)", "(a.eq.1,)", "(a.equals.1)",
             "(a.eq.\"x\"y)", "(a.eq.\"open)", "(or(a.eq.1)", "(a b.eq.1)", "(a;drop.eq.1)", "(patients.name.eq.x)",
             "(a.in.(x)", "(and.eq.1,or())", "(a.eq.1)x"}) {
        SCOPED_TRACE(value);
        try {
            parseLogicTree("or", value);
            ADD_FAILURE() << "accepted";
        } catch (const ApiError &error) {
            EXPECT_EQ(error.status(), 400);
            EXPECT_EQ(error.body()["code"], "PGRST100");
            // Every refusal body must hold all four fields, not only the code.
            for (const char *key : {"code", "message", "details", "hint"})
                EXPECT_TRUE(error.body().contains(key)) << key;
        }
    }
    // A NUL inside a logic-tree value is refused as well; only the exception type is checked here.
    EXPECT_THROW(parseLogicTree("or", std::string("(a.eq.x\0y)", 10)), ApiError);
}

TEST(LogicTreeParser, TakesTreesUpToItsBoundsAndRefusesBeyond)
{
    // Depth: the list itself is the first level.
    const auto nested = [](int levels) {
        // For example, nested(3) gives "(a.eq.1,or(a.eq.1,or(a.eq.1)))": three levels, counting
        // the outer list.
        std::string text = "(a.eq.1";
        for (int i = 1; i < levels; ++i)
            text += ",or(a.eq.1";
        return text + std::string(levels, ')');
    };
    EXPECT_NO_THROW(parseLogicTree("or", nested(kMaxLogicDepth)));
    EXPECT_THROW(parseLogicTree("or", nested(kMaxLogicDepth + 1)), ApiError);
    // 5000 levels must end in an ApiError; a parser that recursed without a bound would overflow
    // the stack first.
    EXPECT_THROW(parseLogicTree("or", nested(5000)), ApiError); // refused, not a stack overflow

    // For example, conditions(3) gives "(a.eq.0,a.eq.1,a.eq.2)", with every condition a direct
    // child of the root.
    const auto conditions = [](int count) {
        std::string text = "(";
        for (int i = 0; i < count; ++i)
            text += (i ? ",a.eq." : "a.eq.") + std::to_string(i);
        return text + ")";
    };
    // Exactly the bound is accepted, and each condition is a child of the root and.
    EXPECT_EQ(parseLogicTree("and", conditions(kMaxLogicConditions)).children.size(), std::size_t(kMaxLogicConditions));
    try {
        parseLogicTree("and", conditions(kMaxLogicConditions + 1));
        ADD_FAILURE() << "accepted";
    } catch (const ApiError &error) {
        EXPECT_EQ(error.status(), 400);
        // The details must name the bound as "64 conditions", so this text has to change with
        // kMaxLogicConditions.
        EXPECT_NE(error.body()["details"].get<std::string>().find("64 conditions"), std::string::npos);
    }
}

TEST(OrderParser, ReadsSeveralKeysWithDirectionsAndNulls)
{
    // nullsFirst is optional: nullslast gives false, nullsfirst gives true, and with neither it
    // stays empty.
    const auto terms = parseOrder("created_at.desc.nullslast,id.desc.nullslast,name,price.asc.nullsfirst");
    ASSERT_EQ(terms.size(), 4u);
    EXPECT_TRUE(terms[0].descending);
    EXPECT_EQ(terms[0].nullsFirst, false);
    EXPECT_EQ(terms[2].column, "name");
    EXPECT_FALSE(terms[2].descending);
    EXPECT_FALSE(terms[2].nullsFirst.has_value());
    EXPECT_EQ(terms[3].nullsFirst, true);
    // Refused: a semicolon, an unknown direction, two directions, empty text, an empty key between
    // commas and an embed-style parenthesis.
    for (const char *text : {"name;drop", "name.sideways", "name.desc.asc", "", "a,,b", "patients(name)"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseOrder(text), ApiError);
    }
}

TEST(NameLists, ANameMayStandBetweenSpacesAndAQuotedOneInQuotesOnly)
{
    // Spaces around a name, even before its dot, are dropped.
    const auto terms = parseOrder("   age  .desc,  id");
    ASSERT_EQ(terms.size(), 2u);
    EXPECT_EQ(terms[0].column, "age");
    EXPECT_TRUE(terms[0].descending);
    EXPECT_EQ(terms[1].column, "id");
    // A quoted name is read without its quotes.
    EXPECT_EQ(parseColumnList("  a ,\"b\"  ,c  ", "columns"), (std::vector<std::string> {"a", "b", "c"}));
    // Each text is refused by both parsers: spaces inside quotes, an empty entry of spaces alone
    // between commas, and text of spaces only.
    for (const char *text : {"\" a\"", "a, ,b", "   "}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseColumnList(text, "columns"), ApiError);
        EXPECT_THROW(parseOrder(text), ApiError);
    }
}

TEST(CallArguments, EachKeyOnceWhereFirstGivenWithTheValueLastGiven)
{
    // Each key appears once, at its first position, with its last value: "b=1&a=2&b=3" gives b:3
    // then a:2. select, order, limit, offset and apikey are not arguments, and a key without "="
    // gets an empty string.
    const struct
    {
        const char *target;
        const char *arguments;
    } cases[] = {
        {"/rpc/f", "{}"},
        {"/rpc/f?b=1&a=2&b=3", R"({"b":"3","a":"2"})"},
        {"/rpc/f?select=x&p=1&order=y&limit=1&offset=2&apikey=k", R"({"p":"1"})"},
        {"/rpc/f?c&b=1&a=2&b=&a=4&c=5&d", R"({"c":"5","b":"","a":"4","d":""})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(callArguments(parseQueryString(c.target)).dump(), c.arguments);
    }
}

// "col.desc.nullsfirst,col2" of an order.
std::string orderText(const std::vector<OrderTerm> &order)
{
    // An ascending term gets no suffix, and the nulls suffix is added only when nullsFirst was
    // set.
    std::string out;
    for (const OrderTerm &term : order) {
        out += (out.empty() ? "" : ",") + term.column + (term.descending ? ".desc" : "");
        if (term.nullsFirst)
            out += *term.nullsFirst ? ".nullsfirst" : ".nullslast";
    }
    return out;
}

// The order of the request, then each embed's, depth first: "[id] a[x](b[y]) a[]".
std::string embedOrdersOf(const std::vector<SelectItem> &items)
{
    // Items that are not embeds are skipped; each embed shows its order in brackets, followed by
    // its nested embeds in parentheses when it has any.
    std::string out;
    for (const SelectItem &item : items) {
        if (item.kind != SelectItem::Kind::Embed)
            continue;
        const std::string inner = embedOrdersOf(item.children);
        out += (out.empty() ? "" : " ") + item.outputName() + "[" + orderText(item.order) + "]"
            + (inner.empty() ? "" : "(" + inner + ")");
    }
    return out;
}

std::string ordersOf(const RequestShape &shape)
{
    // The request's own order comes first in brackets, then every embed's order, depth first.
    return "[" + orderText(shape.order) + "] " + embedOrdersOf(shape.select);
}

TEST(EmbedOrders, EachKeyAddsToTheFirstEmbedOfItsPathAtEachLevel)
{
    struct Case
    {
        const char *name;
        QueryParams params;
        const char *orders; // or, for a refusal, the path it names
        bool refused = false;
    };
    // The order keys attach to embeds and are not checked against the embed's columns: "e(f),e(g)"
    // takes "g" and then "f" on the first e. A repeated key appends its terms in the order the
    // keys came.
    const std::vector<Case> cases {
        {"a repeated key adds its terms after the earlier ones",
            {{"select", "id,e(f,g)"}, {"e.order", "f.desc"}, {"order", "id"}, {"e.order", "g.nullsfirst,f"}},
            "[id] e[f.desc,g.nullsfirst,f]"},
        {"of namesakes, the first is ordered", {{"select", "e(f),e(g)"}, {"e.order", "g"}, {"e.order", "f"}},
            "[] e[g,f] e[]"},
        {"an alias names its embed",
            {{"select", "p:patients(name),patients(id)"}, {"p.order", "name"}, {"patients.order", "id.desc"}},
            "[] p[name] patients[id.desc]"},
        {"a nested path, under the first namesake",
            {{"select", "a(b(c),b(d)),a(b(e))"}, {"a.b.order", "c"}, {"a.order", "x"}, {"a.b.order", "d"}},
            "[] a[x](b[c,d] b[]) a[](b[])"},
        {"a path only a later namesake holds", {{"select", "a(x),a(b(y))"}, {"a.b.order", "y"}}, "a.b", true},
        {"a dotted alias is not a path", {{"select", "\"x.y\":t(z)"}, {"x.y.order", "z"}}, "x.y", true},
        {"the table of an aliased embed", {{"select", "p:patients(name)"}, {"patients.order", "name"}}, "patients",
            true},
        {"a path past the embeds", {{"select", "a(b(c))"}, {"a.b.c.order", "x"}}, "a.b.c", true},
        {"an empty segment", {{"select", "a(b(c))"}, {"a..b.order", "x"}}, "a..b", true},
        {"no select", {{"e.order", "f"}}, "e", true},
        {"the first unknown path, in the keys' order",
            {{"select", "e(f)"}, {"e.order", "f"}, {"zz.order", "f"}, {"yy.order", "f"}}, "zz", true},
    };
    // An empty request: these cases only read the query parameters.
    const httplib::Request req;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const RequestShape shape = parseShape(c.params, req);
            EXPECT_FALSE(c.refused);
            EXPECT_EQ(ordersOf(shape), c.orders);
        } catch (const ApiError &error) {
            EXPECT_TRUE(c.refused) << error.body().dump();
            EXPECT_EQ(error.status(), 400);
            // A path that names no embed fails with PGRST108, and the message quotes the path up
            // to ".order".
            EXPECT_EQ(error.body()["code"], "PGRST108");
            EXPECT_EQ(
                error.body()["message"], "'" + std::string(c.orders) + "' is not an embedded resource in this request");
        }
    }
}

TEST(EmbedOrders, ATargetOfManyKeysOnManyEmbedsBesideAWideSelectOrdersEachEmbed)
{
    // Hundreds of embeds behind two thousand columns, each embed and one nested in it ordered by keys
    // given last embed first, one of them twice: what a head's bound lets a target ask.
    constexpr int kEmbeds = 400;
    // Two thousand copies of one column make the select wide without being refused.
    std::string select = "id";
    for (int i = 0; i < 2000; ++i)
        select += ",c";
    for (int i = 0; i < kEmbeds; ++i)
        select += ",e" + std::to_string(i) + ":t(f,n(g))";
    std::string target = "/rest/v1/t?select=" + select;
    // The keys run from the last embed to the first, and each embed gets ".order" twice, around
    // its ".n.order".
    for (int i = kEmbeds - 1; i >= 0; --i) {
        const std::string embed = "e" + std::to_string(i);
        target += "&" + embed + ".order=f.desc&" + embed + ".n.order=g&" + embed + ".order=c" + std::to_string(i);
    }
    // The whole target must stay under 65536 bytes.
    ASSERT_LT(target.size(), 65536u);

    const RequestShape shape = parseShape(parseQueryString(target), httplib::Request());
    // One id, 2000 columns and the 400 embeds, in select order.
    ASSERT_EQ(shape.select.size(), 2001u + kEmbeds);
    for (int i = 0; i < kEmbeds; ++i) {
        const SelectItem &embed = shape.select[2001 + i];
        SCOPED_TRACE(embed.outputName());
        EXPECT_EQ(embed.outputName(), "e" + std::to_string(i));
        // Both .order keys of an embed join in the order given: f.desc first, then c<i>.
        EXPECT_EQ(orderText(embed.order), "f.desc,c" + std::to_string(i));
        ASSERT_EQ(embed.children.size(), 2u);
        // Index 1 is the nested n embed; index 0 is the column f.
        EXPECT_EQ(orderText(embed.children[1].order), "g");
    }
}

TEST(PreferFields, EveryFieldIsReadWhateverTheCaseOfItsNameAndTheLastChoiceWins)
{
    // Thousands of fields, the known tokens spread among them under names of every case; a field of
    // another name is not read.
    httplib::Request req;
    // The field name cycles through four casings with i % 4.
    const char *names[] = {"Prefer", "prefer", "PREFER", "pReFeR"};
    constexpr int kFields = 3000;
    for (int i = 0; i < kFields; ++i) {
        // The filler handling=lenient never shows up in applied.
        std::string value = "handling=lenient";
        if (i == 0)
            value = "return=minimal";
        else if (i == 1001)
            value = "timezone=UTC, count=exact,missing=default";
        else if (i == 2002)
            value = " RESOLUTION=ignore-duplicates ";
        else if (i == kFields - 1)
            value = "return=representation";
        req.headers.emplace(names[i % 4], value);
        // Fields named "Preferred" are a different name: their merge-duplicates and headers-only
        // are never applied.
        if (i % 500 == 0)
            req.headers.emplace("Preferred", "resolution=merge-duplicates, return=headers-only");
    }
    const Preferences prefs = parsePreferences(req);
    // Field 2999's representation wins over field 0's minimal, yet both stay in applied, in field
    // order.
    EXPECT_EQ(prefs.returning, Preferences::Return::Representation);
    EXPECT_TRUE(prefs.countExact);
    EXPECT_EQ(prefs.resolution, Preferences::Resolution::IgnoreDuplicates);
    EXPECT_EQ(prefs.applied,
        (std::vector<std::string> {"return=minimal", "count=exact", "missing=default", "resolution=ignore-duplicates",
            "return=representation"}));
}

TEST(PreferFields, ReadFromTheHeadInTheOrderSentWhateverTheCaseAndOrderOfTheNames)
{
    namespace http = boost::beast::http;
    // The three prefer fields, in different casings, are interleaved with other fields in the raw
    // head.
    const std::string text = "GET /rest/v1/t HTTP/1.1\r\nzz: 1\r\nprefer: return=minimal\r\nHost: a\r\n"
                             "PREFER: count=exact\r\nAccept: b\r\nPrefer: return=representation\r\naa: 2\r\n\r\n";
    http::request_parser<http::empty_body> parser;
    boost::beast::error_code error;
    // put parses the head into the request parser; with an empty body, the head is all there is to
    // read.
    parser.put(boost::asio::buffer(text), error);
    ASSERT_FALSE(error) << error.message();
    // requestHeadOf turns the parsed head into the request that parsePreferences reads.
    const httplib::Request head = requestHeadOf(parser.get().base());
    std::vector<std::string> names;
    for (const auto &[name, value] : head.headers)
        names.push_back(name + "=" + value);
    // The names come back sorted regardless of case, while the three prefer fields keep the order
    // they were sent in.
    EXPECT_EQ(names,
        (std::vector<std::string> {"aa=2", "Accept=b", "Host=a", "prefer=return=minimal", "PREFER=count=exact",
            "Prefer=return=representation", "zz=1"}));
    const Preferences prefs = parsePreferences(head);
    EXPECT_EQ(prefs.returning, Preferences::Return::Representation);
    // The later return=representation wins, and all three tokens appear in applied in the order
    // sent.
    EXPECT_EQ(prefs.applied, (std::vector<std::string> {"return=minimal", "count=exact", "return=representation"}));
}

} // namespace
} // namespace quorvel::backend
