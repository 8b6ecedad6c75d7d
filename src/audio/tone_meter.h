// The two tones of a stretch of bits, measured from the lengths of their cycles.
#pragma once

#include <array>
#include <cstdint>

namespace tapejoin {

// A decoder's filters bend the first cycles after a change of tone for a
// millisecond or two, so the meter trusts most the cycles deep inside a run
// of one tone, then those between two of the same tone, and only without
// either every cycle (a leader alone has no run at all).
class ToneMeter {
public:
    // The next bit's cycle, 0 when its length is unknown.
    void cycle(bool one, double cycle_seconds);
    // The measure starts again; the run of one tone going on carries over.
    void clear();
    // A new stretch of bits: nothing carries over.
    void restart();
    // The tone of 1s (`one`) or 0s in Hz; 0 when unmeasured.
    [[nodiscard]] double hz(bool one) const;

private:
    struct Sum {
        double seconds = 0;
        std::uint64_t cycles = 0;
        void add(double cycle_seconds) {
            seconds += cycle_seconds;
            ++cycles;
        }
    };
    std::array<Sum, 2> every_{};
    std::array<Sum, 2> steady_{};
    std::array<Sum, 2> deep_{};
    double last_cycle_ = 0;
    unsigned run_ = 0;  // bits in a row of the last bit's tone, it included
    bool last_one_ = false;
};

}  // namespace tapejoin
