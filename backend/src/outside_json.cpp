#include "outside_json.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvel::backend {

namespace {

// Builds the value of a JSON text from the parser's events, on a stack of its own of the arrays and
// objects still open. The library's builders cost more than the text when a stranger shapes it:
// the one that takes a callback scans an array or object for dropped values each time a value in it
// closes, and both add each key through the ordered map, which searches its members one by one. Here
// an object's members gather in a vector, with an ordered index of their keys once the object
// outgrows a short scan (ordered, not hashed: no choice of keys makes a look-up cost more than a
// logarithm of comparisons), and move into the ordered map when it closes. A repeated key keeps its first place
// and takes its last value, as the library's parse gives it.
class OutsideJsonBuilder
{
public:
    using number_integer_t = OrderedJson::number_integer_t;
    using number_unsigned_t = OrderedJson::number_unsigned_t;
    using number_float_t = OrderedJson::number_float_t;
    using string_t = OrderedJson::string_t;
    using binary_t = OrderedJson::binary_t;

    bool null() { return add(OrderedJson(nullptr)); }
    bool boolean(bool value) { return add(OrderedJson(value)); }
    bool number_integer(number_integer_t value) { return add(OrderedJson(value)); }
    bool number_unsigned(number_unsigned_t value) { return add(OrderedJson(value)); }
    bool number_float(number_float_t value, const string_t &) { return add(OrderedJson(value)); }
    bool string(string_t &value) { return add(OrderedJson(std::move(value))); }
    bool binary(binary_t &value) { return add(OrderedJson::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(true); }
    bool key(string_t &key)
    {
        m_open.back().key = std::move(key);
        return true;
    }
    bool end_object()
    {
        Open closed = std::move(m_open.back());
        m_open.pop_back();
        OrderedJson object(OrderedJson::value_t::object);
        auto &map = object.get_ref<OrderedJson::object_t &>();
        map.reserve(closed.members.size());
        for (auto &[key, value] : closed.members)
            map.emplace_back(std::move(key), std::move(value));
        return add(std::move(object));
    }

    bool start_array(std::size_t) { return open(false); }
    bool end_array()
    {
        OrderedJson array(std::move(m_open.back().elements));
        m_open.pop_back();
        return add(std::move(array));
    }

    template<typename Exception>
    bool parse_error(std::size_t, const std::string &, const Exception &error)
    {
        throw error;
    }

    OrderedJson take() { return std::move(m_result); }

private:
    // Up to this many members an object's keys are compared one by one; most objects stay below.
    static constexpr std::size_t kShortScan = 8;

    struct Open
    {
        bool isObject = false;
        OrderedJson::array_t elements;
        std::vector<std::pair<std::string, OrderedJson>> members;
        // Past kShortScan members: each member's place, by its key.
        std::map<std::string, std::size_t, std::less<>> places;
        std::string key; // the key of the value being read
    };
    // So that the stack grows by moving what it holds, not by copying it.
    static_assert(std::is_nothrow_move_constructible_v<Open>);

    bool open(bool isObject)
    {
        // Checked as each level opens: the size of the stack is the nesting around this value.
        if (m_open.size() >= static_cast<std::size_t>(kMaxJsonDepth))
            throw JsonTooDeep();
        m_open.emplace_back().isObject = isObject;
        return true;
    }

    bool add(OrderedJson &&value)
    {
        if (m_open.empty()) {
            m_result = std::move(value);
            return true;
        }
        Open &into = m_open.back();
        if (!into.isObject) {
            into.elements.push_back(std::move(value));
            return true;
        }
        if (into.members.size() < kShortScan) {
            for (auto &[key, member] : into.members)
                if (key == into.key) {
                    member = std::move(value);
                    return true;
                }
        } else if (OrderedJson *known = findOrIndex(into)) {
            *known = std::move(value);
            return true;
        }
        into.members.emplace_back(std::move(into.key), std::move(value));
        return true;
    }

    // The member of `into` named by its pending key, or nullptr after the key is indexed as the
    // place of the member about to be added.
    static OrderedJson *findOrIndex(Open &into)
    {
        for (std::size_t i = into.places.size(); i < into.members.size(); ++i)
            into.places.emplace(into.members[i].first, i);
        const auto [known, added] = into.places.try_emplace(into.key, into.members.size());
        return added ? nullptr : &into.members[known->second].second;
    }

    std::vector<Open> m_open;
    OrderedJson m_result;
};

} // namespace

JsonTooDeep::JsonTooDeep()
    : OrderedJson::exception(
        0, ("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels is not accepted").c_str())
{ }

OrderedJson parseOutsideJson(std::string_view text)
{
    // The library's parser keeps its own stack of open values, so reading is not recursive either.
    OutsideJsonBuilder builder;
    OrderedJson::sax_parse(text.begin(), text.end(), &builder);
    return builder.take();
}

} // namespace quorvel::backend
