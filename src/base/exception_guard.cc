/*
 * Runs a block and describes whatever it throws by its demangled type name, with the reason for
 * standard exceptions.
 */
#include "base/exception_guard.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace {

std::string demangled(const char* name) {
  int status = 0;
  // The demangler allocates with malloc, hence std::free.
  std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? out.get() : name;
}

}  // namespace

std::optional<std::string> ExceptionGuard::run(const std::function<void()>& block) {
  try {
    block();
    return std::nullopt;
  } catch (const std::exception& e) {
    return demangled(typeid(e).name()) + ": " + (e.what() ? e.what() : "");
  } catch (...) {
    // A thrown 42 has no what(), so only its type is reported: "int: ".
    const std::type_info* type = abi::__cxa_current_exception_type();
    return (type ? demangled(type->name()) : std::string("unknown exception")) + ": ";
  }
}
