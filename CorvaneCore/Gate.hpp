#pragma once
// A gate that lets at most a fixed number of holders through at once: the
// process-wide bound on Mail scripts and on send dialogs. A caller either waits
// for a place (in no particular order) or, with tryEnter, takes one only when
// it is free. The gate's lock guards its counts alone; a wait holds nothing.

#include <condition_variable>
#include <cstddef>
#include <initializer_list>
#include <optional>

#include "CancelToken.hpp"
#include "Mutex.hpp"

namespace corvane {

class Gate {
public:
    explicit Gate(size_t limit) : limit_(limit > 0 ? limit : 1) {}
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // A place at the gate, given back when the pass goes.
    class Pass {
    public:
        Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
        Pass& operator=(Pass&& other) noexcept;
        ~Pass();

    private:
        friend class Gate;
        explicit Pass(Gate* gate) : gate_(gate) {}
        Gate* gate_;
    };

    // Waits for a place; none when the token is cancelled first.
    std::optional<Pass> enter(CancelToken* cancel = nullptr) { return enter({cancel}); }
    // Waits for a place; none when any of the tokens (null ones aside) is
    // cancelled first. A caller whose own token is cancelled is refused at
    // once, even while the callbacks of that token, which may end other
    // holders and free places, are still running.
    std::optional<Pass> enter(std::initializer_list<CancelToken*> cancels);
    // A place when one is free now; none otherwise.
    std::optional<Pass> tryEnter();

    size_t limit() const { return limit_; }

    // What the gate holds now and has held, for tests that count.
    struct Counts {
        size_t holders = 0;
        size_t waiting = 0;
        size_t peakHolders = 0;
        size_t entered = 0;  // passes given out in all
    };
    Counts counts() const;

private:
    void leave();

    const size_t limit_;
    mutable Mutex mutex_;
    std::condition_variable_any freed_;
    Counts counts_ GUARDED_BY(mutex_);
};

}  // namespace corvane
