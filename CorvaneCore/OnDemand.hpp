#pragma once
// Shared libraries a program loads when it first calls them, not when it
// starts. Each of them brings relocations (and libraries) of its own, and
// resolving them at start-up would cost every start of the server, whose first
// answer needs none of them; the app, which loads some of them anyway, pays
// nothing more. libcurl has a loader of its own (CurlOnDemand.hpp).
//
// The forwarding files (SqliteOnDemand.cpp, CryptoOnDemand.cpp,
// UnicodeOnDemand.cpp) define the functions of a library that the core calls;
// Sha256.cpp looks Nettle's functions up under names of its own. Programs link
// none of these libraries for the core, so those are the definitions the
// core's calls reach; each looks the library's own function up once (in that
// library alone, RTLD_LOCAL) and hands it its arguments. A program that links
// one of them itself for its own use reaches the same functions either way.
// When a library cannot be loaded, or lacks a function, the forwarders fail as
// the library's functions fail (an error code, an error status, null; ICU's,
// most of which have no way to say so, throw) and the reason is written once
// as a diagnostic line.

#include <mutex>
#include <set>
#include <string>

#include "Mutex.hpp"

namespace corvane::onDemand {

// One shared library, loaded at most once per process.
class Library {
public:
    // file: the library loaded unless load() names another; what: the words
    // the diagnostic names it by ("the SQLite library").
    Library(const char* file, const char* what) : file_(file), what_(what) {}
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads the library from file (the default file when null) unless the
    // process has done so already: the first call decides, and later calls,
    // whatever they name, report its outcome.
    bool load(const char* file = nullptr);
    // The library's function of that name, loading the library first; null
    // when the library or the function is not there (said once).
    void* find(const char* name);
    // Why the library could not be loaded; empty when it was.
    const std::string& failure();

private:
    const char* file_;
    const char* what_;
    std::once_flag once_;
    void* handle_ = nullptr;
    std::string failure_;
    Mutex missingMutex_;
    std::set<std::string> missing_ GUARDED_BY(missingMutex_);  // the functions found missing so far, each said once
};

}  // namespace corvane::onDemand

// The function of the same name in the library, looked up once. The name is
// given through a macro first, so that a library that renames its functions
// with macros (ICU) is looked up under the names the calls use.
#define CORVANE_ON_DEMAND_TEXT(name) #name
#define CORVANE_ON_DEMAND_NAME(name) CORVANE_ON_DEMAND_TEXT(name)
#define CORVANE_ON_DEMAND(library, name)                                                                            \
    ([]() -> decltype(&name) {                                                                                      \
        static auto* const found = reinterpret_cast<decltype(&name)>((library).find(CORVANE_ON_DEMAND_NAME(name))); \
        return found;                                                                                               \
    }())
