#include "tone_meter.h"

namespace tapejoin {
namespace {

// A cycle this far into a run of its tone (not the run's last) is free of the bend.
constexpr unsigned DEEP_FROM = 5;
// Cycles a measure needs before it is preferred to the looser one below it.
constexpr std::uint64_t ENOUGH_STEADY = 2;
constexpr std::uint64_t ENOUGH_DEEP = 8;

}  // namespace

void ToneMeter::cycle(bool one, double cycle_seconds) {
    const unsigned tone = one ? 1 : 0;
    if (cycle_seconds > 0) {
        every_[tone].add(cycle_seconds);
    }
    if (run_ > 0 && one == last_one_) {
        // The last cycle is now known not to end its run: it lay between two of its tone.
        if (run_ >= 2 && last_cycle_ > 0) {
            steady_[tone].add(last_cycle_);
            if (run_ >= DEEP_FROM) {
                deep_[tone].add(last_cycle_);
            }
        }
        ++run_;
    } else {
        run_ = 1;
    }
    last_cycle_ = cycle_seconds;
    last_one_ = one;
}

void ToneMeter::clear() {
    every_ = {};
    steady_ = {};
    deep_ = {};
}

void ToneMeter::restart() {
    *this = ToneMeter{};
}

double ToneMeter::hz(bool one) const {
    const unsigned tone = one ? 1 : 0;
    const auto rate = [](const Sum& sum) { return static_cast<double>(sum.cycles) / sum.seconds; };
    if (deep_[tone].cycles >= ENOUGH_DEEP) {
        return rate(deep_[tone]);
    }
    if (steady_[tone].cycles >= ENOUGH_STEADY) {
        return rate(steady_[tone]);
    }
    return every_[tone].seconds > 0 ? rate(every_[tone]) : 0;
}

}  // namespace tapejoin
