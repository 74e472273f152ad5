#pragma once

// Readable gtest output for the catalogue's values.

#include "features/tests/domain/standard_test_templates.h"
#include "support/qt_printers.h"

#include <ostream>

namespace quorvel {

inline void PrintTo(const TestParameter &value, std::ostream *out)
{
    const auto text = [](const std::optional<QString> &s) { return s ? '"' + s->toStdString() + '"' : "none"; };
    *out << '{' << '"' << value.parameterName.toStdString() << "\", unit " << text(value.unit) << ", normal "
         << text(value.normalRange) << ", male " << text(value.maleRange) << ", female " << text(value.femaleRange)
         << '}';
}

inline void PrintTo(const TestTemplate &value, std::ostream *out)
{
    *out << '"' << value.name.toStdString() << "\" (" << value.parameters.size() << " parameters)";
}

} // namespace quorvel
