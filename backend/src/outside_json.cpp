#include "outside_json.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::backend {

namespace {

// The heap block an allocation of `bytes` takes in glibc's allocator: the bytes and a word of its
// own, rounded up to 16, never below 32. Other allocators are near enough for an allowance.
constexpr std::size_t heapBlock(std::size_t bytes)
{
    return bytes == 0 ? 0 : std::max<std::size_t>(32, (bytes + 8 + 15) & ~std::size_t(15));
}

// The heap a string holds beyond its own object: none while its text fits inside the object.
std::size_t heapOf(const std::string &text)
{
    static const std::size_t kInline = std::string().capacity();
    return text.capacity() > kInline ? heapBlock(text.capacity() + 1) : 0;
}

// The values (or keys) of every array and object still open, one level's after its parent's. Held
// in blocks that never move, so that growing it neither copies what it holds nor takes, for a
// moment, three times its size as a doubling vector would.
template<typename T>
class PendingStack
{
public:
    static constexpr std::size_t kBlockBits = 10;
    static constexpr std::size_t kBlock = std::size_t(1) << kBlockBits;
    static constexpr std::size_t kBlockBytes = heapBlock(kBlock * sizeof(T));

    std::size_t size() const { return m_size; }
    T &operator[](std::size_t i) { return m_blocks[i >> kBlockBits][i & (kBlock - 1)]; }
    // Whether the next push takes a new block.
    bool full() const { return m_size == m_blocks.size() * kBlock; }
    void push(T &&value)
    {
        if (full())
            m_blocks.push_back(std::make_unique<T[]>(kBlock));
        (*this)[m_size++] = std::move(value);
    }
    // Drops the entries from `size` on, with whatever they still hold; the blocks stay for reuse.
    void popTo(std::size_t size)
    {
        while (m_size > size)
            (*this)[--m_size] = T();
    }

private:
    std::vector<std::unique_ptr<T[]>> m_blocks;
    std::size_t m_size = 0;
};

// The text, as the library's reader takes it a character at a time, telling `read` how far it has
// read (the reader keeps the input itself).
class CountingInput
{
public:
    using char_type = char;

    CountingInput(std::string_view text, std::size_t &read)
        : m_text(text)
        , m_read(&read)
    { }

    std::char_traits<char>::int_type get_character()
    {
        return *m_read < m_text.size() ? std::char_traits<char>::to_int_type(m_text[(*m_read)++])
                                       : std::char_traits<char>::eof();
    }

private:
    std::string_view m_text;
    std::size_t *m_read;
};

// Builds the value of a JSON text from the parser's events. The library's builders cost more than
// the text when a stranger shapes it: the one that takes a callback scans an array or object for
// dropped values each time a value in it closes, both add each key through the ordered map, which
// searches its members one by one, and both grow arrays by doubling, so that a value holds up to
// twice its elements and, while it grows, three times. Here the values of the open arrays and
// objects wait on one stack, and each array or object takes storage of its exact size when it
// closes. Every block of memory built is counted as it is taken, and so are the reader's own buffers,
// and the parse stops with JsonTooLarge once the count passes the allowance.
//
// A repeated key keeps its first place and takes its last value, as the library's parse gives it: in
// a short object each key is compared with the earlier ones as it comes; past kShortScan members the
// keys are sorted once when the object closes (sorted, not hashed: no choice of keys makes that cost
// more than n log n comparisons).
class OutsideJsonBuilder
{
public:
    using number_integer_t = OrderedJson::number_integer_t;
    using number_unsigned_t = OrderedJson::number_unsigned_t;
    using number_float_t = OrderedJson::number_float_t;
    using string_t = OrderedJson::string_t;
    using binary_t = OrderedJson::binary_t;

    // `read`: how far the reader has read.
    OutsideJsonBuilder(const std::size_t &read, std::size_t allowance)
        : m_read(read)
        , m_allowance(allowance)
    {
        m_open.reserve(kMaxJsonDepth);
    }

    bool null() { return read(false) && add(OrderedJson(nullptr)); }
    bool boolean(bool value) { return read(false) && add(OrderedJson(value)); }
    bool number_integer(number_integer_t value) { return read(true, true) && add(OrderedJson(value)); }
    bool number_unsigned(number_unsigned_t value) { return read(true, true) && add(OrderedJson(value)); }
    bool number_float(number_float_t value, const string_t &) { return read(true, true) && add(OrderedJson(value)); }
    bool string(string_t &value)
    {
        read(true);
        // A string value is a string object of its own on the heap, with its text inside or beside it.
        spend(heapBlock(sizeof(string_t)) + heapOf(value));
        return add(OrderedJson(std::move(value)));
    }
    bool binary(binary_t &value)
    {
        read(false);
        spend(heapBlock(sizeof(binary_t)) + heapBlock(value.capacity()));
        return add(OrderedJson::binary(std::move(value)));
    }

    bool start_object(std::size_t) { return read(false) && open(true); }
    bool key(string_t &key)
    {
        read(true);
        spend(heapOf(key) + (m_keys.full() ? m_keys.kBlockBytes : 0));
        m_keys.push(std::move(key));
        return true;
    }
    bool end_object()
    {
        read(false);
        const Open closed = m_open.back();
        m_open.pop_back();
        const std::size_t count = m_values.size() - closed.firstValue;
        std::vector<bool> dropped;
        std::size_t kept = count;
        std::size_t dropBytes = 0;
        if (count > kShortScan) {
            dropBytes = heapBlock(count * sizeof(std::size_t)) + heapBlock(count / 8 + 1);
            spend(dropBytes);
            kept = dropRepeats(closed, count, dropped);
        }
        using Member = OrderedJson::object_t::value_type;
        spend(heapBlock(sizeof(OrderedJson::object_t)) + heapBlock(kept * sizeof(Member)));
        OrderedJson object(OrderedJson::value_t::object);
        auto &map = object.get_ref<OrderedJson::object_t &>();
        map.reserve(kept);
        for (std::size_t i = 0; i < count; ++i)
            if (dropped.empty() || !dropped[i])
                map.emplace_back(std::move(m_keys[closed.firstKey + i]), std::move(m_values[closed.firstValue + i]));
        m_keys.popTo(closed.firstKey);
        m_values.popTo(closed.firstValue);
        m_held -= dropBytes;
        return add(std::move(object));
    }

    bool start_array(std::size_t) { return read(false) && open(false); }
    bool end_array()
    {
        read(false);
        const Open closed = m_open.back();
        m_open.pop_back();
        const std::size_t count = m_values.size() - closed.firstValue;
        spend(heapBlock(sizeof(OrderedJson::array_t)) + heapBlock(count * sizeof(OrderedJson)));
        OrderedJson array(OrderedJson::value_t::array);
        auto &elements = array.get_ref<OrderedJson::array_t &>();
        elements.reserve(count);
        for (std::size_t i = closed.firstValue; i < m_values.size(); ++i)
            elements.push_back(std::move(m_values[i]));
        m_values.popTo(closed.firstValue);
        return add(std::move(array));
    }

    template<typename Exception>
    bool parse_error(std::size_t, const std::string &, const Exception &error)
    {
        throw error;
    }

    // What is left of a parse that stopped is taken apart as a whole value would be.
    ~OutsideJsonBuilder()
    {
        releaseOutsideJson(m_result);
        for (std::size_t i = 0; i < m_values.size(); ++i)
            releaseOutsideJson(m_values[i]);
    }
    OutsideJsonBuilder(const OutsideJsonBuilder &) = delete;
    OutsideJsonBuilder &operator=(const OutsideJsonBuilder &) = delete;

    OrderedJson take() { return std::move(m_result); }

private:
    // Up to this many members an object's keys are compared one by one as they come; most objects
    // stay below.
    static constexpr std::size_t kShortScan = 8;

    struct Open
    {
        bool isObject = false;
        std::size_t firstValue = 0; // where its values start in m_values
        std::size_t firstKey = 0; // and its keys in m_keys
    };

    void spend(std::size_t bytes)
    {
        m_held += bytes;
        if (m_held > m_allowance)
            throw JsonTooLarge();
    }

    // The reader keeps the text it has read since the start of the last string or number (for its
    // error messages) in a buffer that grows by doubling and keeps its size, and the last number in
    // another. Counted from how far it has read at each value, which is just past that value: a
    // string or number (`token`) is read since the value before it, and its start emptied the first
    // buffer.
    bool read(bool token, bool number = false)
    {
        const std::size_t since = m_read - m_readBefore;
        m_readBefore = m_read;
        m_run = (token ? 0 : m_run) + since;
        const std::size_t runCapacity = std::max(m_runCapacity, std::bit_ceil(m_run));
        const std::size_t numberCapacity = number ? std::max(m_numberCapacity, std::bit_ceil(since)) : m_numberCapacity;
        if (runCapacity != m_runCapacity || numberCapacity != m_numberCapacity) {
            m_runCapacity = runCapacity;
            m_numberCapacity = numberCapacity;
            m_held -= m_readerBytes;
            m_readerBytes = heapBlock(runCapacity) + heapBlock(numberCapacity);
            spend(m_readerBytes);
        }
        return true;
    }

    bool open(bool isObject)
    {
        // Checked as each level opens: the size of the stack is the nesting around this value.
        if (m_open.size() >= static_cast<std::size_t>(kMaxJsonDepth))
            throw JsonTooDeep();
        m_open.push_back(Open {isObject, m_values.size(), m_keys.size()});
        return true;
    }

    bool add(OrderedJson &&value)
    {
        if (m_open.empty()) {
            m_result = std::move(value);
            return true;
        }
        const Open &into = m_open.back();
        if (into.isObject) {
            // The key of this value is the last one read.
            const std::size_t count = m_values.size() - into.firstValue;
            if (count < kShortScan) {
                const std::string &key = m_keys[m_keys.size() - 1];
                for (std::size_t i = 0; i < count; ++i)
                    if (m_keys[into.firstKey + i] == key) {
                        m_values[into.firstValue + i] = std::move(value);
                        m_keys.popTo(m_keys.size() - 1);
                        return true;
                    }
            }
        }
        spend(m_values.full() ? m_values.kBlockBytes : 0);
        m_values.push(std::move(value));
        return true;
    }

    // Gives the first member of each repeated key of the closing object the last one's value and marks
    // the later members in `dropped`; answers how many members are left.
    std::size_t dropRepeats(const Open &closed, std::size_t count, std::vector<bool> &dropped)
    {
        const auto keyOf = [&](std::size_t member) -> const std::string & { return m_keys[closed.firstKey + member]; };
        std::vector<std::size_t> order(count);
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const int compared = keyOf(a).compare(keyOf(b));
            return compared != 0 ? compared < 0 : a < b;
        });
        dropped.assign(count, false);
        std::size_t kept = count;
        for (std::size_t first = 0; first < count;) {
            std::size_t last = first;
            while (last + 1 < count && keyOf(order[last + 1]) == keyOf(order[first]))
                dropped[order[++last]] = true;
            if (last != first) {
                m_values[closed.firstValue + order[first]] = std::move(m_values[closed.firstValue + order[last]]);
                kept -= last - first;
            }
            first = last + 1;
        }
        return kept;
    }

    const std::size_t &m_read;
    std::size_t m_allowance;
    std::size_t m_held = 0;
    std::size_t m_readBefore = 0; // how far the reader had read at the last value
    std::size_t m_run = 0; // at least what its first buffer holds
    std::size_t m_runCapacity = 0;
    std::size_t m_numberCapacity = 0;
    std::size_t m_readerBytes = 0;
    std::vector<Open> m_open;
    PendingStack<OrderedJson> m_values;
    PendingStack<std::string> m_keys;
    OrderedJson m_result;
};

} // namespace

JsonTooDeep::JsonTooDeep()
    : OrderedJson::exception(
        0, ("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels is not accepted").c_str())
{ }

JsonTooLarge::JsonTooLarge()
    : OrderedJson::exception(0,
        ("JSON whose value would take more than " + std::to_string(kJsonBytesPerTextByte)
            + " bytes of memory for each byte of its text is not accepted")
            .c_str())
{ }

void releaseOutsideJson(OrderedJson &value)
{
    // The path from `value` to the member being emptied; its depth is the value's nesting.
    std::vector<OrderedJson *> path {&value};
    while (!path.empty()) {
        OrderedJson &open = *path.back();
        OrderedJson *next = nullptr;
        // Members that hold nothing of their own go at once, from the end; the first that does is
        // emptied before it goes.
        const auto holdsMembers = [](const OrderedJson &member) { return member.is_structured() && !member.empty(); };
        if (open.is_array()) {
            auto &members = open.get_ref<OrderedJson::array_t &>();
            while (!members.empty() && !holdsMembers(members.back()))
                members.pop_back();
            if (!members.empty())
                next = &members.back();
        } else if (open.is_object()) {
            auto &members = open.get_ref<OrderedJson::object_t &>();
            while (!members.empty() && !holdsMembers(members.back().second))
                members.pop_back();
            if (!members.empty())
                next = &members.back().second;
        }
        if (next) {
            path.push_back(next);
            continue;
        }
        open = nullptr;
        path.pop_back();
    }
}

std::size_t outsideJsonAllowance(std::size_t textBytes)
{
    constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max();
    if (textBytes > (kMost - kJsonBytesBeyondText) / kJsonBytesPerTextByte)
        return kMost;
    return textBytes * kJsonBytesPerTextByte + kJsonBytesBeyondText;
}

OrderedJson parseOutsideJson(std::string_view text)
{
    return parseOutsideJson(text, outsideJsonAllowance(text.size()));
}

OrderedJson parseOutsideJson(std::string_view text, std::size_t allowance)
{
    // The library's parser keeps its own stack of open values, so reading is not recursive either. It
    // is given the text through an input of ours so that the builder can count its buffers.
    std::size_t read = 0;
    OutsideJsonBuilder builder(read, allowance);
    nlohmann::detail::parser<OrderedJson, CountingInput>(CountingInput(text, read)).sax_parse(&builder);
    return builder.take();
}

} // namespace quorvel::backend
