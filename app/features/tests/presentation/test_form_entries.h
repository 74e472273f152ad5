#pragma once

// What the test form holds as typed, and the rules that turn it into a TestFormData. Kept apart
// from the widgets so the rules can be checked on their own.

#include "features/tests/domain/lab_test.h"

#include <QList>
#include <QString>

#include <optional>

namespace quorvel {

// The stock choice that means "no stock item".
inline const QString kNoStockItem = QStringLiteral("__none__");

// How the form treats a test's stock link.
enum class StockLinkMode {
    editable, // the dropdown and quantity are offered
    absent, // offline: links are not stored, so none is offered or saved
    kept, // the link could not be read: not offered, and an update leaves it as stored
};

// One parameter row as typed.
struct ParameterEntries
{
    QString name;
    QString unit;
    QString normalRange;
    QString maleRange;
    QString femaleRange;

    // The row as a parameter, or none when its trimmed name is empty. Empty texts are absent.
    std::optional<TestParameter> toTestParameter() const;
    static ParameterEntries from(const TestParameter &parameter);

    bool operator==(const ParameterEntries &) const = default;
};

struct TestFormEntries
{
    QString name;
    QString shortName;
    QString price;
    QString sampleType;
    bool isActive = true;
    StockLinkMode stockMode = StockLinkMode::editable;
    QString selectedStockItemId = kNoStockItem;
    QString quantity = QStringLiteral("1");
    QList<ParameterEntries> parameters;

    // The entries a form starts with: from the test being edited, or those of a new test.
    static TestFormEntries initial(const std::optional<LabTest> &existing, bool offline);

    bool operator==(const TestFormEntries &) const = default;
};

// A number as a form shows it: whole numbers without decimals (1500), others in the shortest
// text that reads back as the same number (12.5).
QString numberText(double value);

// Blank is valid (no price); otherwise a finite number that is not negative.
std::optional<QString> validatePrice(const QString &entry);
// A finite number greater than 0.
std::optional<QString> validateQuantity(const QString &entry);

// What saving stores. Assumes the entries passed validation; a quantity that is not a positive
// number gives 1.
TestFormData buildTestFormData(const TestFormEntries &entries);

} // namespace quorvel
