// What a decoder or framer told its sink, kept in order for a test to compare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "bit_framer.h"
#include "hex.h"

namespace testing_support {

struct Heard {
    Bytes bytes;
    std::vector<tapejoin::HeardBlock> blocks;
    std::vector<std::uint64_t> stretches;  // the offsets where each began
    // How many bytes had been told when each block and each stretch was.
    std::vector<std::size_t> bytes_at_block;
    std::vector<std::size_t> bytes_at_stretch;
    // Signal in which nothing was heard: where it starts and how long it lasts.
    std::vector<std::pair<double, double>> unheard;
};

class HeardRecorder : public tapejoin::HeardSink {
public:
    explicit HeardRecorder(Heard& into) : heard_(into) {}
    void bytes_heard(std::span<const std::uint8_t> bytes) override {
        heard_.bytes.insert(heard_.bytes.end(), bytes.begin(), bytes.end());
    }
    void block_heard(const tapejoin::HeardBlock& block) override {
        heard_.blocks.push_back(block);
        heard_.bytes_at_block.push_back(heard_.bytes.size());
    }
    void stretch_started(std::uint64_t offset, double /*place*/) override {
        heard_.stretches.push_back(offset);
        heard_.bytes_at_stretch.push_back(heard_.bytes.size());
    }
    void signal_unheard(double seconds, double length) override {
        heard_.unheard.emplace_back(seconds, length);
    }

private:
    Heard& heard_;
};

}  // namespace testing_support
