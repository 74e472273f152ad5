// JSON from outside costs time in proportion to its length whatever its shape, in the parse and in
// every entry point's walk of the parsed value, and reads as the library's own parse reads it.

#include "test_support.h"

#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <type_traits>

namespace quorvel::backend::tests {
namespace {

// Only so that a cost growing with the square of a text's length (minutes, for the texts below)
// fails rather than hangs; the time each takes is the benchmark's to measure (bench_outside_json).
constexpr std::chrono::seconds kBound(60);

// `work`'s result, or nullopt when it has not finished within kBound; an overdue run is left to
// finish on its own so that the test fails instead of waiting for it.
template<typename T>
std::optional<T> finishedWithin(std::function<T()> work)
{
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    std::thread([promise, work = std::move(work)] {
        try {
            promise->set_value(work());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    }).detach();
    if (result.wait_for(kBound) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}

// No allowance: the whole text is read, however much its value takes.
constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

// The parse of `text` with `allowance`, or nullptr when it has not finished within kBound.
std::shared_ptr<const OrderedJson> parsedWithin(std::string text, std::size_t allowance)
{
    const auto parsed = finishedWithin<std::shared_ptr<const OrderedJson>>([text = std::move(text), allowance] {
        return std::make_shared<const OrderedJson>(parseOutsideJson(text, allowance));
    });
    return parsed.value_or(nullptr);
}

// The library's own parse with the depth check in its callback: what a value must read as.
OrderedJson libraryParse(std::string_view text)
{
    return OrderedJson::parse(text.begin(), text.end(), [](int depth, OrderedJson::parse_event_t event, OrderedJson &) {
        if ((event == OrderedJson::parse_event_t::object_start || event == OrderedJson::parse_event_t::array_start)
            && depth >= kMaxJsonDepth)
            throw JsonTooDeep();
        return true;
    });
}

// A value written out with each number's kind (1, 1u and 1.0 differ) and members in their order.
std::string typed(const OrderedJson &value)
{
    switch (value.type()) {
    case OrderedJson::value_t::object: {
        std::string out = "{";
        for (const auto &[key, member] : value.items())
            out += OrderedJson(key).dump() + ":" + typed(member) + ",";
        return out + "}";
    }
    case OrderedJson::value_t::array: {
        std::string out = "[";
        for (const OrderedJson &element : value)
            out += typed(element) + ",";
        return out + "]";
    }
    case OrderedJson::value_t::number_integer:
        return "i" + value.dump();
    case OrderedJson::value_t::number_unsigned:
        return "u" + value.dump();
    case OrderedJson::value_t::number_float:
        return "f" + value.dump();
    default:
        return value.dump();
    }
}

// The value as typed text, or the error: its kind and message.
std::string outcome(const std::function<OrderedJson(std::string_view)> &parse, std::string_view text)
{
    try {
        return typed(parse(text));
    } catch (const JsonTooDeep &error) {
        return std::string("too deep: ") + error.what();
    } catch (const OrderedJson::exception &error) {
        return "error " + std::to_string(error.id) + ": " + error.what();
    }
}

// "[item,item,...]" with `count` items, or "{item,...}" when `open` is '{'.
std::string repeated(std::string_view item, std::size_t count, char open = '[')
{
    std::string text(1, open);
    text.reserve(count * (item.size() + 1) + 2);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += ',';
        text += item;
    }
    return text + (open == '[' ? ']' : '}');
}

// {"k0":value,"k1":value,...}, the keys running over `distinct` names.
std::string members(std::size_t count, std::string_view value, std::size_t distinct)
{
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i)
        text.append(i > 0 ? ",\"k" : "\"k").append(std::to_string(i % distinct)).append("\":").append(value);
    return text + "}";
}

std::string nested(int levels, std::string_view inner = "")
{
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner)
        + std::string(static_cast<std::size_t>(levels), ']');
}

TEST(OutsideJson, ReadsAsTheLibraryReads)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a repeated key keeps its first place and its last value", R"({"a":1,"b":2,"a":3})"},
        {"a repeated key's value is replaced, not merged", R"({"a":{"x":1},"b":0,"a":{"y":[1]}})"},
        {"repeated keys in nested objects", R"({"a":{"a":1,"a":2},"b":[{"c":1,"c":{}}],"a":{"b":3}})"},
        {"a key written with an escape repeats its plain twin", R"({"\u0061":1,"a":2,"\u00e9":3,"é":4})"},
        {"repeats past the short scan", members(40, "1", 25)},
        {"repeats while the key index grows", members(3000, "[1]", 1100)},
        {"repeats of the first and the last key of a wide object",
            R"({"k0":1,"k1":1,"k2":1,"k3":1,"k4":1,"k5":1,"k6":1,"k7":1,"k8":1,"k9":1,"k0":2,"k9":3,"k10":4})"},
        {"escapes", R"(["\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "a\u0000b", ""])"},
        {"integers at their edges", "[0,-0,1,-1,9223372036854775807,-9223372036854775808]"},
        {"unsigned past the signed range", "[9223372036854775808,18446744073709551615]"},
        {"integers past every range", "[18446744073709551616,-9223372036854775809,123456789012345678901234567890]"},
        {"floats", "[0.1,-0.0,1e2,1E-2,-2.5e+3,1.7976931348623157e308,4.9e-324,1e-400,0.0]"},
        {"empty containers", R"([[],{},[{}],{"a":{},"b":[]},[[[]]]])"},
        {"nested", R"({"z":[{"y":{"x":[1,{"w":null}]}}],"a":true,"m":{"n":{"o":false}}})"},
        {"scalars alone", "  \"text\"  "},
        {"a number alone", "-12.5e-1"},
        {"null alone", "null"},
        {"white space around", " \n\t[1 , {\"a\" :\r2}]\n"},
        {"a trailing comma", "[1,]"},
        {"a key without a value", R"({"a"})"},
        {"a trailing comma in an object", R"({"a":1,})"},
        {"text after the value", "[1] x"},
        {"nothing", ""},
        {"a leading zero", "01"},
        {"a lone surrogate", R"(["\ud800"])"},
        {"a number too large for a double", "[1e400]"},
        {"a control character in a string", "[\"a\tb\"]"},
        {"an unclosed object", R"({"a":[1,2)"},
        {"too deep", nested(kMaxJsonDepth + 1)},
        {"too deep after a repeated key", R"({"a":1,"a":)" + nested(kMaxJsonDepth) + "}"},
    };
    for (const auto &[name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(
            outcome([](std::string_view json) { return parseOutsideJson(json); }, text), outcome(libraryParse, text));
    }
}

TEST(OutsideJson, EveryShapeIsReadInTimeProportionalToItsLength)
{
    struct Case
    {
        std::string name;
        std::string text;
        std::function<void(const OrderedJson &)> check;
    };
    const auto sized
        = [](std::size_t size) { return [size](const OrderedJson &value) { EXPECT_EQ(value.size(), size); }; };
    const std::size_t kWide = 160000;
    const std::vector<Case> cases = {
        {"320,000 empty objects", repeated("{}", 320000), sized(320000)},
        {"320,000 empty arrays", repeated("[]", 320000), sized(320000)},
        {"320,000 arrays of one number", repeated("[1]", 320000), sized(320000)},
        {"160,000 members of one object", members(kWide, "0", kWide),
            [&](const OrderedJson &value) {
                ASSERT_EQ(value.size(), kWide);
                EXPECT_EQ(value.begin().key(), "k0");
                EXPECT_EQ((--value.end()).key(), "k" + std::to_string(kWide - 1));
            }},
        {"160,000 members holding empty objects", members(kWide, "{}", kWide), sized(kWide)},
        {"160,000 members under 80,000 names", members(kWide, "[]", kWide / 2), sized(kWide / 2)},
        {"160,000 numbers as members", members(kWide, "-12.5e3", kWide), sized(kWide)},
        {"250,000 numbers", repeated("-1234.5e-3", 250000), sized(250000)},
        {"250,000 strings", repeated(R"("text \u00e9")", 250000), sized(250000)},
        {"a string of 8 MB", "[\"" + std::string(8u << 20, 's') + "\"]", sized(1)},
        {"the deepest nesting allowed, 4,000 times", repeated(nested(kMaxJsonDepth - 1), 4000), sized(4000)},
        {"objects as deep as allowed, 2,000 times",
            [] {
                std::string deep = "1";
                for (int i = 1; i < kMaxJsonDepth; ++i)
                    deep = "{\"a\":" + deep + "}";
                return repeated(deep, 2000);
            }(),
            sized(2000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + ", " + std::to_string(c.text.size()) + " bytes");
        // Read in full, past what the service allows some of them: the reading's time is what counts.
        const auto parsed = parsedWithin(c.text, kUnbounded);
        if (parsed)
            c.check(*parsed);
        else
            ADD_FAILURE() << "not read within " << kBound.count() << " s";
    }
}

TEST(OutsideJson, RepeatedKeysOfAWideObjectKeepTheirFirstPlaceAndLastValue)
{
    // Ten rounds over 20,000 names, each round writing its own number.
    const std::size_t kNames = 20000;
    std::string text = "{";
    for (int round = 0; round < 10; ++round)
        for (std::size_t i = 0; i < kNames; ++i)
            text.append(text.size() > 1 ? ",\"n" : "\"n")
                .append(std::to_string((i * 7919) % kNames))
                .append("\":")
                .append(std::to_string(round));
    text += "}";
    const auto parsed = parsedWithin(text, outsideJsonAllowance(text.size()));
    ASSERT_TRUE(parsed) << "not read within " << kBound.count() << " s";
    const OrderedJson &value = *parsed;
    ASSERT_EQ(value.size(), kNames);
    std::size_t i = 0;
    for (const auto &[key, member] : value.items()) {
        EXPECT_EQ(key, "n" + std::to_string((i++ * 7919) % kNames));
        EXPECT_EQ(member, 9);
    }
}

TEST(OutsideJson, TheDepthLimitHoldsWhateverCameBefore)
{
    const auto alternating = [](int levels) {
        std::string text = "0";
        for (int i = 0; i < levels; ++i)
            text = i % 2 == 0 ? "[" + text + "]" : "{\"k\":" + text + "}";
        return text;
    };
    // Texts that go on after their last ']' is dropped.
    const auto open = [](const std::string &array) { return array.substr(0, array.size() - 1) + ","; };
    const std::string wide = open(repeated("{}", 10000));
    const std::string deepMany = repeated(nested(kMaxJsonDepth - 1), 100);
    const std::string objects = [] {
        std::string text;
        for (int i = 0; i < kMaxJsonDepth; ++i)
            text += "{\"a\":";
        text += "1";
        return text + std::string(static_cast<std::size_t>(kMaxJsonDepth), '}');
    }();
    struct Case
    {
        std::string name;
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"objects and arrays by turns at the limit", alternating(kMaxJsonDepth), true},
        {"objects and arrays by turns one past it", alternating(kMaxJsonDepth + 1), false},
        {"at the limit after 10,000 values", wide + nested(kMaxJsonDepth - 1) + "]", true},
        {"one past it after 10,000 values", wide + nested(kMaxJsonDepth) + "]", false},
        {"at the limit after many deep values closed", open(deepMany) + nested(kMaxJsonDepth - 1) + "]", true},
        {"one past it after many deep values closed", open(deepMany) + nested(kMaxJsonDepth) + "]", false},
        {"arrays at the limit", nested(kMaxJsonDepth), true},
        {"objects at the limit", objects, true},
        {"one array more", nested(kMaxJsonDepth + 1), false},
        {"one object more", "{\"b\":" + objects + "}", false},
        {"a hundred thousand levels", nested(100000), false},
        {"unclosed, deep", std::string(100000, '['), false},
        {"brackets inside a string are text", "{\"s\":\"" + std::string(100000, '[') + "\"}", true},
        {"deep next to shallow", "[1,{\"x\":" + nested(kMaxJsonDepth) + "}]", false},
    };
    // With no allowance, so that the many deep values (which take more than their length allows) are
    // read up to the depth that refuses them.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted)
            EXPECT_NO_THROW(parseOutsideJson(c.text, kUnbounded));
        else
            EXPECT_THROW(parseOutsideJson(c.text, kUnbounded), JsonTooDeep);
    }
    // The refusal says where the limit lies.
    try {
        parseOutsideJson(nested(100000));
        ADD_FAILURE() << "accepted";
    } catch (const JsonTooDeep &error) {
        EXPECT_NE(std::string(error.what()).find("256 levels"), std::string::npos) << error.what();
    }
}

// `item` repeated in an array of about `bytes`.
std::string arrayOf(std::string_view item, std::size_t bytes)
{
    return repeated(item, bytes / (item.size() + 1));
}

TEST(OutsideJson, ABodyIsReadOnlyWhileItsValueTakesWhatItsLengthAllows)
{
    // Large enough that the allowance is about kJsonBytesPerTextByte per byte, not the fixed part.
    const std::size_t kLarge = 3u << 20;
    const std::size_t kSmall = 16u << 10;
    struct Case
    {
        std::string name;
        std::function<std::string(std::size_t bytes)> text;
        bool read; // when large
    };
    const std::vector<Case> cases = {
        {"empty objects", [](std::size_t bytes) { return arrayOf("{}", bytes); }, false},
        {"empty arrays", [](std::size_t bytes) { return arrayOf("[]", bytes); }, false},
        {"zeros", [](std::size_t bytes) { return arrayOf("0", bytes); }, false},
        {"empty strings", [](std::size_t bytes) { return arrayOf(R"("")", bytes); }, false},
        {"one-letter strings", [](std::size_t bytes) { return arrayOf(R"("a")", bytes); }, false},
        {"arrays of one zero", [](std::size_t bytes) { return arrayOf("[0]", bytes); }, false},
        {"one object's members holding empty objects",
            [](std::size_t bytes) {
                const std::size_t count = bytes / 12;
                return members(count, "{}", count);
            },
            false},
        {"nulls", [](std::size_t bytes) { return arrayOf("null", bytes); }, true},
        {"rows of short texts and numbers",
            [](std::size_t bytes) { return arrayOf(R"({"category":"Rent","amount":12.5,"note":"March"})", bytes); },
            true},
        {"rows as the program sends them",
            [](std::size_t bytes) {
                return arrayOf(R"({"id":"6f1c2b9e-3a4d-4e5f-8a7b-9c0d1e2f3a4b","full_name":"Bulk Patient","age":40,)"
                               R"("gender":"Female","created_at":"2024-05-01T10:11:12.123Z","notes":null})",
                    bytes);
            },
            true},
        {"one long string", [](std::size_t bytes) { return "[\"" + std::string(bytes, 's') + "\"]"; }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Whatever its shape, a small body is read.
        EXPECT_NO_THROW(parseOutsideJson(c.text(kSmall)));
        const std::string large = c.text(kLarge);
        if (c.read) {
            EXPECT_NO_THROW(parseOutsideJson(large));
            continue;
        }
        EXPECT_THROW(parseOutsideJson(large), JsonTooLarge);
    }
    // A handler that does not tell it apart still refuses it as unreadable JSON.
    static_assert(std::is_base_of_v<OrderedJson::exception, JsonTooLarge>);
}

// Each entry point that reads JSON, sent bodies of a megabyte or two in the costly shapes, signed in
// so that the size limits let them through: each is answered, with its result or its refusal.
TEST(OutsideJsonEntryPoints, LargeBodiesAreAnsweredInTimeProportionalToTheirLength)
{
    const TestUser user = backend().createUser();
    const std::string objects = repeated("{}", 320000);
    const std::string wide = members(160000, "0", 160000);
    const std::size_t kRows = 20000;
    const std::string expenses = repeated(R"({"category":"Rent","amount":12.5,"note":"March"})", kRows);
    const std::size_t kPatients = 40000;
    const std::string patients = repeated(R"({"full_name":"Bulk Patient","age":40,"gender":"Female"})", kPatients);
    struct Case
    {
        std::string name;
        std::string method;
        std::string path;
        std::string body;
        HttpHeaders headers;
        int statusClass; // 2 or 4
    };
    const std::vector<Case> cases = {
        {"rest insert of 320,000 empty rows", "POST", "/rest/v1/patients", objects, {}, 4},
        {"rest insert of a row of 160,000 columns", "POST", "/rest/v1/patients", "[" + wide + "]", {}, 4},
        {"rest insert of a row of 160,000 columns, missing ones as defaults", "POST", "/rest/v1/patients", wide,
            {{"Prefer", "missing=default"}}, 4},
        {"rest upsert of a row of 160,000 columns", "POST", "/rest/v1/patients", wide,
            {{"Prefer", "resolution=merge-duplicates"}}, 4},
        {"rest insert of 20,000 expenses", "POST", "/rest/v1/expenses", expenses,
            {{"Prefer", "return=minimal, missing=default"}}, 2},
        {"rest insert of 40,000 patients, numbered", "POST", "/rest/v1/patients", patients,
            {{"Prefer", "return=minimal"}}, 2},
        {"rest update of 160,000 columns", "PATCH", "/rest/v1/patients?id=eq." + user.id, wide, {}, 4},
        {"rpc with 160,000 arguments", "POST", "/rest/v1/rpc/invoice_span_figures", wide, {}, 4},
        {"rpc with 320,000 empty objects", "POST", "/rest/v1/rpc/invoice_span_figures", objects, {}, 4},
        {"sign-up of 160,000 members", "POST", "/auth/v1/signup", wide, {}, 4},
        {"sign-up with data of 160,000 members", "POST", "/auth/v1/signup",
            R"({"email":")" + freshEmail("wide") + R"(","password":"secret-123","data":)" + wide + "}", {}, 4},
        {"password grant of 160,000 members", "POST", "/auth/v1/token?grant_type=password", wide, {}, 4},
        {"user update with data of 160,000 members", "PUT", "/auth/v1/user", R"({"data":)" + wide + "}", {}, 4},
        {"offline-sync with 320,000 items", "POST", "/functions/v1/offline-sync",
            R"({"action":"push","items":)" + objects + "}", {}, 4},
        {"offline-sync of 160,000 members", "POST", "/functions/v1/offline-sync", wide, {}, 4},
        {"send-sms of 160,000 members", "POST", "/functions/v1/send-sms", wide, {}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + ", " + std::to_string(c.body.size()) + " bytes");
        const auto answer = finishedWithin<HttpResult>(
            [c, token = user.accessToken] { return backend().request(c.method, c.path, c.body, token, c.headers); });
        if (!answer) {
            ADD_FAILURE() << "no answer within " << kBound.count() << " s";
            continue;
        }
        EXPECT_EQ(answer->status / 100, c.statusClass) << answer->status << " " << answer->body.substr(0, 300);
    }
    EXPECT_EQ(
        backend().adminQuery("select count(*) as n from public.expenses where owner_id = $1::uuid", {user.id})[0]["n"],
        std::to_string(kRows));
    // The patients are numbered 1 to 40,000, and the next one after them.
    EXPECT_EQ(insertRow(user, "patients", {{"full_name", "Next"}, {"age", 1}, {"gender", "Male"}})["patient_number"],
        kPatients + 1);
    const json numbers
        = backend().adminQuery("select count(distinct patient_number) as n, min(patient_number) as low, "
                               "max(patient_number) as high from public.patients where owner_id = $1::uuid",
            {user.id})[0];
    EXPECT_EQ(numbers["n"], std::to_string(kPatients + 1));
    EXPECT_EQ(numbers["low"], "1");
    EXPECT_EQ(numbers["high"], std::to_string(kPatients + 1));
}

// A body within its service's size limit whose value would take more than its length allows is
// answered 413 in that service's own error shape, as a body over the limit is.
TEST(OutsideJsonEntryPoints, ABodyWhoseValueIsTooLargeIsAnswered413)
{
    const TestUser user = backend().createUser();
    const std::string objects = arrayOf("{}", 3u << 20);
    struct Case
    {
        std::string name;
        std::string method;
        std::string path;
        std::string body;
        json shape; // members the answer's body has
    };
    const std::vector<Case> cases = {
        {"rest insert", "POST", "/rest/v1/patients", objects, {{"code", "PGRST413"}}},
        {"rpc", "POST", "/rest/v1/rpc/invoice_span_figures", R"({"rows":)" + objects + "}", {{"code", "PGRST413"}}},
        {"user update", "PUT", "/auth/v1/user", R"({"data":{"rows":)" + objects + "}}",
            {{"code", 413}, {"error_code", "request_entity_too_large"}}},
        {"send-whatsapp-report", "POST", "/functions/v1/send-whatsapp-report", R"({"rows":)" + objects + "}",
            {{"success", false}, {"error", "The request body is too large."}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult answer = backend().request(c.method, c.path, c.body, user.accessToken);
        EXPECT_EQ(answer.status, 413) << answer.body.substr(0, 300);
        const json body = json::parse(answer.body, nullptr, false);
        for (const auto &[key, value] : c.shape.items())
            EXPECT_EQ(body.value(key, json()), value) << key << " in " << answer.body.substr(0, 300);
    }
}

} // namespace
} // namespace quorvel::backend::tests
