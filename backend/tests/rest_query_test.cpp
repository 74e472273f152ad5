// The query-language parsers on their own: what they accept from the app's requests and what they
// refuse before any SQL is built.

#include "api_error.h"
#include "rest_query.h"

#include <gtest/gtest.h>

namespace quorvel::backend {
namespace {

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
    const SelectItem &doctor = items[1].children[1];
    EXPECT_EQ(doctor.outputName(), "doctor");
    ASSERT_EQ(doctor.children.size(), 4u);
    EXPECT_EQ(doctor.children[3].name, "signature_path");
    EXPECT_EQ(items[2].outputName(), "report_results");
    EXPECT_EQ(items[2].children.front().kind, SelectItem::Kind::Star);
}

TEST(SelectParser, ReadsAliasesCastsAndHints)
{
    const auto items = parseSelect("id,label:name::text,owner:doctors!patients_doctor_fkey!inner(id)");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].alias, "label");
    EXPECT_EQ(items[1].cast, "text");
    EXPECT_EQ(items[2].hint, "patients_doctor_fkey");
    EXPECT_TRUE(items[2].inner);
}

TEST(SelectParser, RefusesTextThatIsNotTheQueryLanguage)
{
    for (const char *text : {"id;drop table patients", "id,(select 1)", "*,auth.users(*)", "id,doctor:doctors(id",
             "id::text;drop", "name::regclass", "id,", "-- comment", "id,\"unterminated"}) {
        SCOPED_TRACE(text);
        try {
            parseSelect(text);
            ADD_FAILURE() << "accepted";
        } catch (const ApiError &error) {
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
    };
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
        {"in.(1,2,3)", FilterOp::In, false, {"1", "2", "3"}},
        {"not.in.(a)", FilterOp::In, true, {"a"}},
        {"in.()", FilterOp::In, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        const Filter f = parseFilter("col", c.expression);
        EXPECT_EQ(f.op, c.op);
        EXPECT_EQ(f.negated, c.negated);
        EXPECT_EQ(f.values, c.values);
    }
}

TEST(FilterParser, InListKeepsCommasQuotesAndParenthesesInsideQuotedValues)
{
    EXPECT_EQ(parseInList(R"q(("A,B","Say \"hi\"","(x)",plain,"back\\slash"))q"),
        (std::vector<std::string> {"A,B", "Say \"hi\"", "(x)", "plain", "back\\slash"}));
    EXPECT_EQ(parseInList(R"q(("",x))q"), (std::vector<std::string> {"", "x"}));
}

TEST(FilterParser, InListReadsUnquotedValuesAsTheHostedServiceDoes)
{
    // What the JS client sends for .in("col", ['a,b', 'c"d', 'e(f)']): it quotes only values with
    // a comma or a parenthesis, and a quote in any other value goes as it is.
    EXPECT_EQ(
        parseFilter("col", R"q(in.("a,b",c"d,"e(f)"))q").values, (std::vector<std::string> {"a,b", "c\"d", "e(f)"}));
    EXPECT_EQ(parseInList(R"q((say "hi",x"))q"), (std::vector<std::string> {"say \"hi\"", "x\""}));
    // A quoted value ends at a quote followed by a comma or the list's end; otherwise the value is
    // unquoted, quotes included.
    EXPECT_EQ(parseInList(R"q(("a"b,"c"))q"), (std::vector<std::string> {"\"a\"b", "c"}));
    EXPECT_EQ(parseInList(R"q(("open))q"), (std::vector<std::string> {"\"open"}));
    EXPECT_EQ(parseInList("(x(y,z)"), (std::vector<std::string> {"x(y", "z"}));
    EXPECT_EQ(parseInList("(a,)"), (std::vector<std::string> {"a", ""}));
    EXPECT_EQ(parseInList(" ( a,b)"), (std::vector<std::string> {"a", "b"}));
}

TEST(FilterParser, RefusesUnknownOperatorsAndListsThatBreakOut)
{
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
        SCOPED_TRACE(expression.size());
        try {
            parseFilter("col", expression);
            ADD_FAILURE() << "accepted";
        } catch (const ApiError &error) {
            EXPECT_EQ(error.status(), 400);
            EXPECT_EQ(error.body()["code"], "22021");
        }
    }
}

TEST(OrderParser, ReadsSeveralKeysWithDirectionsAndNulls)
{
    const auto terms = parseOrder("created_at.desc.nullslast,id.desc.nullslast,name,price.asc.nullsfirst");
    ASSERT_EQ(terms.size(), 4u);
    EXPECT_TRUE(terms[0].descending);
    EXPECT_EQ(terms[0].nullsFirst, false);
    EXPECT_EQ(terms[2].column, "name");
    EXPECT_FALSE(terms[2].descending);
    EXPECT_FALSE(terms[2].nullsFirst.has_value());
    EXPECT_EQ(terms[3].nullsFirst, true);
    for (const char *text : {"name;drop", "name.sideways", "name.desc.asc", "", "a,,b", "patients(name)"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseOrder(text), ApiError);
    }
}

} // namespace
} // namespace quorvel::backend
