#include "Error.hpp"

namespace corvane {

const char* Error::what() const noexcept {
    try {
        what_ = description();
    } catch (...) {
        return "error";
    }
    return what_.c_str();
}

std::string describe(const std::exception& e) {
    if (auto ours = dynamic_cast<const Error*>(&e)) {
        try {
            return ours->description();
        } catch (...) {
        }
    }
    return e.what();
}

}  // namespace corvane
