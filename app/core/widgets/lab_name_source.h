#pragma once

#include "core/di/app_container.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace quorvel {

// Where section headers take the lab's name from: the current name, or none while the lab
// profile loads or after it failed to load. `changed` fires whenever that answer changes, so
// every header shows a new name at once.
class LabNameSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::optional<QString> labName() const = 0;
    // A header holds the returned token while it shows the name: the name is followed only
    // while somebody shows it. Null when there is nothing to keep alive.
    virtual std::shared_ptr<void> keepAlive() { return nullptr; }

Q_SIGNALS:
    void changed();
};

// A lab name that is set from outside (by whoever follows the lab profile, or by a test).
class SettableLabName : public LabNameSource
{
    Q_OBJECT
public:
    explicit SettableLabName(std::optional<QString> name = std::nullopt, QObject *parent = nullptr);
    std::optional<QString> labName() const override { return m_name; }
    void setLabName(std::optional<QString> name);

private:
    std::optional<QString> m_name;
};

// The lab name of the run. Until the lab profile is wired in, it is a SettableLabName without a
// name, so headers show the product name.
extern const Provider<LabNameSource> labNameSourceProvider;

} // namespace quorvel
