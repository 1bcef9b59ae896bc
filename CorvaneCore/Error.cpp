/*
 * Turns exceptions into text. what() and describe() both draw on an Error's virtual description(),
 * while typeName() demangles a type's name and cuts it down to its last component.
 */
#include "Error.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace corvane {

const char* Error::what() const noexcept {
    try {
        // Stored in the object because the returned pointer must outlive this call; the next
        // what() rewrites it.
        what_ = description();
    } catch (...) {
        return "error";
    }
    return what_.c_str();
}

std::string describe(const std::exception& e) {
    if (auto ours = dynamic_cast<const Error*>(&e)) {
        // If description() throws, e.what() below tries it again and settles for "error" should
        // that throw too.
        try {
            return ours->description();
        } catch (...) {
        }
    }
    return e.what();
}

std::string typeName(const std::exception& e) { return typeName(typeid(e)); }

std::string typeName(const std::type_info& type) {
    const char* mangled = type.name();
    int status = 0;
    // __cxa_demangle allocates with malloc, hence free as the deleter.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    const std::string name = status == 0 && demangled ? demangled.get() : mangled;
    // The last "::" outside template arguments and parameter lists starts the
    // type's own name; its own template arguments are left out too.
    size_t start = 0;
    int depth = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '<' || c == '(') {
            ++depth;
        } else if ((c == '>' || c == ')') && depth > 0) {
            --depth;
        } else if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
            // For "ns::Box<a::b>" start becomes 4, the inner "::" is passed over at depth 1, and
            // the cut at '<' leaves "Box".
            start = i + 2;
            ++i;
        }
    }
    std::string own = name.substr(start);
    if (auto angle = own.find('<'); angle != std::string::npos) own.erase(angle);
    return own;
}

}  // namespace corvane
