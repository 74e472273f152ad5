#include "core/database/sql_value.h"

#include <stdexcept>

namespace quorvel {

std::optional<qint64> SqlValue::integer() const
{
    if (const qint64 *v = integerPointer())
        return *v;
    return std::nullopt;
}

std::optional<double> SqlValue::real() const
{
    if (const double *v = realPointer())
        return *v;
    return std::nullopt;
}

std::optional<QString> SqlValue::text() const
{
    if (const QString *v = textPointer())
        return *v;
    return std::nullopt;
}

std::optional<QByteArray> SqlValue::blob() const
{
    if (const QByteArray *v = blobPointer())
        return *v;
    return std::nullopt;
}

std::optional<double> SqlValue::number() const
{
    if (const qint64 *v = integerPointer())
        return double(*v);
    return real();
}

QString SqlValue::describe() const
{
    switch (type()) {
    case Type::Null:
        return QStringLiteral("null");
    case Type::Integer:
        return QStringLiteral("integer ") + QString::number(*integerPointer());
    case Type::Real:
        return QStringLiteral("real ") + QString::number(*realPointer());
    case Type::Text:
        return QStringLiteral("text");
    case Type::Blob:
        return QStringLiteral("blob of %1 bytes").arg(blobPointer()->size());
    }
    return {};
}

SqlRow::SqlRow(std::initializer_list<std::pair<QString, SqlValue>> columns)
{
    for (const auto &[name, value] : columns)
        set(name, value);
}

SqlRow::SqlRow(std::shared_ptr<const QList<QString>> columns, QList<SqlValue> values)
    : m_columns(std::move(columns))
    , m_values(std::move(values))
{
    if (!m_columns || m_columns->size() != m_values.size())
        throw std::invalid_argument("a row needs one value per column");
}

const QList<QString> &SqlRow::columns() const
{
    static const QList<QString> none;
    return m_columns ? *m_columns : none;
}

int SqlRow::indexOf(const QString &column) const
{
    if (!m_columns)
        return -1;
    const QList<QString> &names = *m_columns;
    for (int i = 0; i < names.size(); ++i) {
        if (names.at(i) == column)
            return i;
    }
    return -1;
}

const SqlValue &SqlRow::value(const QString &column) const
{
    const int index = indexOf(column);
    if (index < 0)
        throw std::invalid_argument("the row has no column \"" + column.toStdString() + "\"");
    return m_values.at(index);
}

void SqlRow::set(const QString &column, SqlValue value)
{
    const int index = indexOf(column);
    if (index >= 0) {
        m_values[index] = std::move(value);
        return;
    }
    // Rows of one query share their names; adding a column gives this row its own list.
    auto names = std::make_shared<QList<QString>>(columns());
    names->append(column);
    m_columns = std::move(names);
    m_values.append(std::move(value));
}

bool SqlRow::operator==(const SqlRow &other) const
{
    return columns() == other.columns() && m_values == other.m_values;
}

} // namespace quorvel
