#pragma once
// The benchmark programs' command lines, walked one "--name value" option at
// a time, and how a benchmark gives up.
//
//   for (bench::Arguments args(argc, argv); args.next();) {
//       if (args.is("--home")) {
//           home = args.value();
//       } else {
//           bench::fail("unknown argument " + args.current());
//       }
//   }

#include <errno.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

namespace corvane::bench {

// Ends the benchmark with "<program>: why" on standard error.
[[noreturn]] inline void fail(const std::string& why) {
    std::cerr << program_invocation_short_name << ": " << why << "\n";
    std::exit(1);
}

// The command line, walked one "--name value" option at a time.
class Arguments {
public:
    Arguments(int argc, char** argv) : argc_(argc), argv_(argv) {}
    // Moves on to the next argument; false after the last.
    bool next() {
        if (++at_ >= argc_) return false;
        current_ = argv_[at_];
        return true;
    }
    const std::string& current() const { return current_; }
    bool is(std::string_view name) const { return current_ == name; }
    // The value after the current argument, which it uses up; fails when
    // there is none.
    std::string value() {
        if (at_ + 1 >= argc_) fail("missing value after " + current_);
        return argv_[++at_];
    }

private:
    int argc_;
    char** argv_;
    int at_ = 0;
    std::string current_;
};

}  // namespace corvane::bench
