// The curl_* functions the core calls, each loading libcurl on first use (see
// CurlOnDemand.hpp). Programs link none of libcurl, so these are the only
// definitions of the names; they forward to the library's own, looked up in it
// alone (RTLD_LOCAL), so nothing else in the process can bind to them.

#include "CurlOnDemand.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>
#include <string>

#include "Diagnostics.hpp"

namespace corvane::curlOnDemand {
namespace {
namespace CurlOnDemand_cpp {

// Every libcurl function the core uses. The library is taken only when all of
// them are there, so a caller never meets half of it.
#define CORVANE_CURL_FUNCTIONS(X) \
    X(curl_global_init)           \
    X(curl_easy_init)             \
    X(curl_easy_setopt)           \
    X(curl_easy_perform)          \
    X(curl_easy_getinfo)          \
    X(curl_easy_cleanup)          \
    X(curl_easy_strerror)         \
    X(curl_slist_append)          \
    X(curl_slist_free_all)        \
    X(curl_multi_init)            \
    X(curl_multi_setopt)          \
    X(curl_multi_add_handle)      \
    X(curl_multi_remove_handle)   \
    X(curl_multi_perform)         \
    X(curl_multi_poll)            \
    X(curl_multi_wakeup)          \
    X(curl_multi_info_read)       \
    X(curl_multi_cleanup)         \
    X(curl_multi_strerror)        \
    X(curl_url)                   \
    X(curl_url_set)               \
    X(curl_url_cleanup)

struct Functions {
#define CORVANE_CURL_MEMBER(name) decltype(&::name) name = nullptr;
    CORVANE_CURL_FUNCTIONS(CORVANE_CURL_MEMBER)
#undef CORVANE_CURL_MEMBER
};

struct Library {
    std::once_flag once;
    bool loaded = false;
    Functions functions;
    // Why the library could not be loaded; the text of every error then.
    std::string failure;
};

Library& library() {
    static Library shared;
    return shared;
}

void loadFrom(Library& lib, const char* name) {
    // The handle is never closed: the functions stay in use until the process ends.
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        lib.failure = std::string("the HTTP library could not be loaded: ") + (why ? why : name);
        diagnostics::line(lib.failure);
        return;
    }
    Functions found;
    const char* missing = nullptr;
#define CORVANE_CURL_LOOKUP(fn)                                            \
    found.fn = reinterpret_cast<decltype(found.fn)>(::dlsym(handle, #fn)); \
    if (!found.fn && !missing) missing = #fn;
    CORVANE_CURL_FUNCTIONS(CORVANE_CURL_LOOKUP)
#undef CORVANE_CURL_LOOKUP
    if (missing) {
        lib.failure = std::string("the HTTP library ") + name + " has no " + missing;
        diagnostics::line(lib.failure);
        return;
    }
    lib.functions = found;
    lib.loaded = true;
}

// The loaded functions, or null when the library is not there.
const Functions* functions() {
    Library& lib = library();
    std::call_once(lib.once, [&lib] { loadFrom(lib, libraryName); });
    return lib.loaded ? &lib.functions : nullptr;
}

const char* failureText() { return library().failure.c_str(); }

// Forwards the one argument after option the way libcurl reads it: its type
// follows from the range the option number lies in. Options of the multi
// interface are numbered in the same ranges.
template <class Handle, class Option, class Result>
Result forwardOption(Result (*set)(Handle*, Option, ...), Handle* handle, Option option, va_list args) {
    using AnyFunction = void (*)();
    const long number = static_cast<long>(option);
    if (number < CURLOPTTYPE_OBJECTPOINT) return set(handle, option, va_arg(args, long));
    if (number < CURLOPTTYPE_FUNCTIONPOINT) return set(handle, option, va_arg(args, void*));
    if (number < CURLOPTTYPE_OFF_T) return set(handle, option, va_arg(args, AnyFunction));
    if (number < CURLOPTTYPE_BLOB) return set(handle, option, va_arg(args, curl_off_t));
    return set(handle, option, va_arg(args, void*));
}

}  // namespace CurlOnDemand_cpp
}  // namespace

bool load(const char* library) {
    CurlOnDemand_cpp::Library& lib = corvane::curlOnDemand::CurlOnDemand_cpp::library();
    std::call_once(lib.once, [&lib, library] { CurlOnDemand_cpp::loadFrom(lib, library); });
    return lib.loaded;
}

}  // namespace corvane::curlOnDemand

// The names are in parentheses where <curl/curl.h> also defines them as macros.
extern "C" {

CURLcode curl_global_init(long flags) {
    const auto* f = corvane::curlOnDemand::CurlOnDemand_cpp::functions();
    return f ? f->curl_global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
    const auto* f = corvane::curlOnDemand::CurlOnDemand_cpp::functions();
    return f ? f->curl_easy_init() : nullptr;
}

CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...) {
    const auto* f = corvane::curlOnDemand::CurlOnDemand_cpp::functions();
    if (!f) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode result = corvane::curlOnDemand::CurlOnDemand_cpp::forwardOption(f->curl_easy_setopt, curl, option, args);
    va_end(args);
    return result;
}

CURLcode curl_easy_perform(CURL* curl) {
    const auto* f = corvane::curlOnDemand::CurlOnDemand_cpp::functions();
    return f ? f->curl_easy_perform(curl) : CURLE_FAILED_INIT;
}

CURLcode(curl_easy_getinfo)(CURL* curl, CURLINFO info, ...) {
    const auto* f = corvane::curlOnDemand::CurlOnDemand_cpp::functions();
    if (!f) return CURLE_FAILED_INIT;
    // Every piece of information is returned through a pointer.
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    return f->curl_easy_getinfo(curl, info, out);
}

void curl_easy_cleanup(CURL* curl) {
    if (const auto* f = corvane::curlOnDemand::CurlOnDemand_cpp::functions()) f->curl_easy_cleanup(curl);
}

const char* curl_easy_strerror(CURLcode code) {
    const auto* f = corvane::curlOnDemand::CurlOnDemand_cpp::functions();
    if (f) return f->curl_easy_strerror(code);
    return code == CURLE_OK ? "No error" : corvane::curlOnDemand::CurlOnDemand_cpp::failureText();
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data) {
    const auto* f = corvane::curlOnDemand::CurlOnDemand_cpp::functions();
    return f ? f->curl_slist_append(list, data) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
    if (const auto* f = corvane::curlOnDemand::CurlOnDemand_cpp::functions()) f->curl_slist_free_all(list);
}

CURLM* curl_multi_init(void) {
    const auto* f = corvane::curlOnDemand::CurlOnDemand_cpp::functions();
    return f ? f->curl_multi_init() : nullptr;
}

CURLMcode(curl_multi_setopt)(CURLM* multi, CURLMoption option, ...) {
    const auto* f = corvane::curlOnDemand::CurlOnDemand_cpp::functions();
    if (!f) return CURLM_BAD_HANDLE;
    va_list args;
    va_start(args, option);
    CURLMcode result =
        corvane::curlOnDemand::CurlOnDemand_cpp::forwardOption(f->curl_multi_setopt, multi, option, args);
    va_end(args);
    return result;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
    const auto* f = corvane::curlOnDemand::CurlOnDemand_cpp::functions();
    return f ? f->curl_multi_add_handle(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
    const auto* f = corvane::curlOnDemand::CurlOnDemand_cpp::functions();
    return f ? f->curl_multi_remove_handle(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    const auto* f = corvane::curlOnDemand::CurlOnDemand_cpp::functions();
    return f ? f->curl_multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                          int* ret) {
    const auto* f = corvane::curlOnDemand::CurlOnDemand_cpp::functions();
    return f ? f->curl_multi_poll(multi, extra_fds, extra_nfds, timeout_ms, ret) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
    const auto* f = corvane::curlOnDemand::CurlOnDemand_cpp::functions();
    return f ? f->curl_multi_wakeup(multi) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
    const auto* f = corvane::curlOnDemand::CurlOnDemand_cpp::functions();
    return f ? f->curl_multi_info_read(multi, queued) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    const auto* f = corvane::curlOnDemand::CurlOnDemand_cpp::functions();
    return f ? f->curl_multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

const char* curl_multi_strerror(CURLMcode code) {
    const auto* f = corvane::curlOnDemand::CurlOnDemand_cpp::functions();
    if (f) return f->curl_multi_strerror(code);
    return code == CURLM_OK ? "No error" : corvane::curlOnDemand::CurlOnDemand_cpp::failureText();
}

CURLU* curl_url(void) {
    const auto* f = corvane::curlOnDemand::CurlOnDemand_cpp::functions();
    return f ? f->curl_url() : nullptr;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned int flags) {
    const auto* f = corvane::curlOnDemand::CurlOnDemand_cpp::functions();
    return f ? f->curl_url_set(url, what, part, flags) : CURLUE_BAD_HANDLE;
}

void curl_url_cleanup(CURLU* url) {
    if (const auto* f = corvane::curlOnDemand::CurlOnDemand_cpp::functions()) f->curl_url_cleanup(url);
}

}  // extern "C"
