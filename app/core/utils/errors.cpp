#include "core/utils/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace quorvel {

namespace {

QString demangle(const char *name)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && out ? out.get() : name);
}

} // namespace

QString errorTypeName(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("(none)");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return demangle(typeid(e).name());
    } catch (...) {
        const std::type_info *type = abi::__cxa_current_exception_type();
        return type ? demangle(type->name()) : QStringLiteral("unknown");
    }
}

QString errorMessage(std::exception_ptr error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const UserFacingError &e) {
        return e.message();
    } catch (const std::exception &e) {
        const QString what = QString::fromUtf8(e.what());
        return what.isEmpty() ? errorTypeName(error) : what;
    } catch (...) {
        return errorTypeName(error);
    }
}

QString describeError(std::exception_ptr error)
{
    return errorTypeName(error) + QStringLiteral(": ") + errorMessage(error);
}

} // namespace quorvel
