/*
 * Opens a shared library with dlopen on first need and finds its functions with dlsym. The body of
 * load runs once through once_, and both find and failure call load first, so handle_ and failure_
 * are settled before they are read.
 */
#include "OnDemand.hpp"

#include <dlfcn.h>

#include "Diagnostics.hpp"

namespace corvane::onDemand {

bool Library::load(const char* file) {
    std::call_once(once_, [&] {
        const char* name = file ? file : file_;
        // The handle is never closed: the functions stay in use until the process ends.
        handle_ = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (handle_) return;
        // dlerror may give null; the file name then stands in for the reason.
        const char* why = ::dlerror();
        failure_ = std::string(what_) + " could not be loaded: " + (why ? why : name);
        diagnostics::line(failure_);
    });
    return handle_ != nullptr;
}

void* Library::find(const char* name) {
    if (!load()) return nullptr;
    void* function = ::dlsym(handle_, name);
    if (!function) {
        MutexLock lock(missingMutex_);
        if (missing_.insert(name).second) diagnostics::line(std::string(what_) + " has no " + name);
    }
    return function;
}

const std::string& Library::failure() {
    load();
    return failure_;
}

}  // namespace corvane::onDemand
