#pragma once
// Every component reports failures as its own error family derived from Error.
// description() is the one sentence shown to the person or the assistant.

#include <exception>
#include <string>
#include <typeinfo>

namespace corvane {

class Error : public std::exception {
public:
    virtual std::string description() const = 0;
    const char* what() const noexcept override;

private:
    mutable std::string what_;
};

// One sentence for any failure that reaches a boundary (a tool handler, the
// assistant loop, an app model): the description of our own errors, the
// message of anything else.
std::string describe(const std::exception& e);

// The bare name of an error's own (dynamic) type, for sentences that name it:
// no namespaces, no enclosing types and no template arguments
// (std::filesystem::filesystem_error gives "filesystem_error").
std::string typeName(const std::exception& e);
std::string typeName(const std::type_info& type);

}  // namespace corvane
