#pragma once

// Values and rows as SQLite stores them: null, 64-bit integer, real, text or blob. A value keeps
// the exact storage type it was read with, so callers see 1 and 1.0 and "1" as different things.

#include <QByteArray>
#include <QList>
#include <QString>

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {

class SqlValue
{
public:
    enum class Type { Null, Integer, Real, Text, Blob };

    SqlValue() = default;
    SqlValue(std::nullptr_t) { }
    SqlValue(std::nullopt_t) { }
    SqlValue(bool value)
        : m_value(qint64(value ? 1 : 0))
    { }
    template<std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) SqlValue(T value)
        : m_value(qint64(value))
    { }
    SqlValue(double value)
        : m_value(value)
    { }
    SqlValue(const QString &value)
        : m_value(value)
    { }
    SqlValue(QString &&value)
        : m_value(std::move(value))
    { }
    SqlValue(const char *utf8)
        : m_value(QString::fromUtf8(utf8))
    { }
    SqlValue(QLatin1String value)
        : m_value(QString(value))
    { }
    // Bytes are stored as a blob; text must be passed as QString.
    SqlValue(const QByteArray &bytes)
        : m_value(bytes)
    { }
    template<typename T>
    SqlValue(const std::optional<T> &value)
    {
        if (value)
            *this = SqlValue(*value);
    }

    Type type() const { return Type(m_value.index()); }
    bool isNull() const { return type() == Type::Null; }

    // The value when it is stored with exactly that type, otherwise none.
    std::optional<qint64> integer() const;
    std::optional<double> real() const;
    std::optional<QString> text() const;
    std::optional<QByteArray> blob() const;
    // An integer or a real, as a double.
    std::optional<double> number() const;

    // A short description for error messages ("integer 5", "text", "null").
    QString describe() const;

    bool operator==(const SqlValue &other) const = default;

    const QString *textPointer() const { return std::get_if<QString>(&m_value); }
    const QByteArray *blobPointer() const { return std::get_if<QByteArray>(&m_value); }
    const qint64 *integerPointer() const { return std::get_if<qint64>(&m_value); }
    const double *realPointer() const { return std::get_if<double>(&m_value); }

private:
    std::variant<std::monostate, qint64, double, QString, QByteArray> m_value;
};

// Positional parameters for the `?` placeholders of one statement, in order.
using SqlParams = std::vector<SqlValue>;

// The parameters of one call, without copying them: a braced list ({id, name}) or SqlParams.
// Only for passing to a call, never to keep: the braced list lives until the end of the call
// it is passed to, which is all a view needs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
class SqlArgs
{
public:
    SqlArgs() = default;
    SqlArgs(std::initializer_list<SqlValue> values)
        : m_data(values.begin())
        , m_size(values.size())
    { }
    SqlArgs(const SqlParams &values)
        : m_data(values.data())
        , m_size(values.size())
    { }

    const SqlValue *begin() const { return m_data; }
    const SqlValue *end() const { return m_data + m_size; }
    size_t size() const { return m_size; }
    const SqlValue &operator[](size_t i) const { return m_data[i]; }

private:
    const SqlValue *m_data = nullptr;
    size_t m_size = 0;
};
#pragma GCC diagnostic pop

// One row as a column-name map that keeps the column order. Rows of one query share their
// column names. Reading a column the row does not have throws std::invalid_argument, so a
// misspelt name fails loudly instead of reading as null.
class SqlRow
{
public:
    SqlRow() = default;
    SqlRow(std::initializer_list<std::pair<QString, SqlValue>> columns);
    SqlRow(std::shared_ptr<const QList<QString>> columns, QList<SqlValue> values);

    int size() const { return int(m_values.size()); }
    bool isEmpty() const { return m_values.isEmpty(); }
    const QList<QString> &columns() const;
    const QList<SqlValue> &values() const { return m_values; }

    bool contains(const QString &column) const { return indexOf(column) >= 0; }
    const SqlValue &value(const QString &column) const;
    const SqlValue &at(int index) const { return m_values.at(index); }

    // Adds the column, or replaces its value.
    void set(const QString &column, SqlValue value);

    // Typed reads of a column (none when null or of another storage type).
    std::optional<qint64> integer(const QString &column) const { return value(column).integer(); }
    std::optional<double> real(const QString &column) const { return value(column).real(); }
    std::optional<double> number(const QString &column) const { return value(column).number(); }
    std::optional<QString> text(const QString &column) const { return value(column).text(); }
    std::optional<QByteArray> blob(const QString &column) const { return value(column).blob(); }
    bool isNull(const QString &column) const { return value(column).isNull(); }

    bool operator==(const SqlRow &other) const;

private:
    int indexOf(const QString &column) const;

    std::shared_ptr<const QList<QString>> m_columns;
    QList<SqlValue> m_values;
};

} // namespace quorvel
