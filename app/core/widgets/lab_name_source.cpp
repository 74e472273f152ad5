#include "core/widgets/lab_name_source.h"

namespace quorvel {

SettableLabName::SettableLabName(std::optional<QString> name, QObject *parent)
    : LabNameSource(parent)
    , m_name(std::move(name))
{ }

void SettableLabName::setLabName(std::optional<QString> name)
{
    if (name == m_name)
        return;
    m_name = std::move(name);
    Q_EMIT changed();
}

const Provider<LabNameSource> labNameSourceProvider(
    "labNameSourceProvider", [](AppContainer &) { return std::make_shared<SettableLabName>(); });

} // namespace quorvel
