#pragma once

#include "core/utils/errors.h"

#include <QList>
#include <QString>

#include <optional>

namespace quorvel {

// One measured value of a test; identified by its position in the test. Ranges are free text as
// the lab enters them ("13-17", "<200", "Negative").
struct TestParameter
{
    QString parameterName;
    std::optional<QString> unit;
    std::optional<QString> normalRange;
    std::optional<QString> maleRange;
    std::optional<QString> femaleRange;

    bool operator==(const TestParameter &) const = default;
};

// One test of the lab's catalogue. Other records refer to a test by its exact name.
struct LabTest
{
    QString id;
    QString name;
    std::optional<QString> shortName;
    std::optional<double> price;
    std::optional<QString> sampleType;
    // Online only: the linked stock item and the quantity used per test.
    std::optional<QString> stockItemId;
    std::optional<double> requiredQuantity;
    bool isActive = true;
    QList<TestParameter> parameters;
    // Online only: the link could not be read, so the two fields above say nothing. A form must
    // not offer to change what it cannot see.
    bool stockLinkUnknown = false;

    bool operator==(const LabTest &) const = default;
};

// What adding or updating a test stores.
struct TestFormData
{
    QString name;
    std::optional<QString> shortName;
    std::optional<double> price;
    std::optional<QString> sampleType;
    bool isActive = true;
    QList<TestParameter> parameters;
    std::optional<QString> stockItemId; // none: no link
    std::optional<double> requiredQuantity;
    // An update leaves the stored stock link as it is (the form could not read it).
    bool keepStockLink = false;

    bool operator==(const TestFormData &) const = default;
};

class TestFailure : public UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

namespace test_failure {
inline const QString kLoad = QStringLiteral("Unable to load tests right now. Please try again.");
inline const QString kAdd = QStringLiteral("Unable to save this test right now. Please try again.");
inline const QString kUpdate = QStringLiteral("Unable to save changes to this test right now. Please try again.");
inline const QString kDelete = QStringLiteral("Unable to delete this test right now. Please try again.");
} // namespace test_failure

} // namespace quorvel
