#include "tape_audio.h"

#include <algorithm>
#include <array>
#include <bit>
#include <istream>

#include "cassette_format.h"

namespace tapejoin {
namespace {

constexpr std::size_t READ_PIECE = std::size_t{64} * 1024;
constexpr std::size_t OUTPUT_PIECE = std::size_t{1024} * 1024;

class SilencePlanner : public TapeVisitor {
public:
    explicit SilencePlanner(AudioPlan& plan) : plan_(plan) {}

    void block_read(const BlockInfo& block, const FileSummary* file) override {
        if (block.type == BLOCK_NAMEFILE) {
            plan_.silences.push_back(block.end);
        } else if (file != nullptr && file->info.gap_flag != 0 &&
                   (block.type == BLOCK_DATA || block.type == BLOCK_EOF)) {
            plan_.silences.push_back(block.leader_start);
        }
    }
    void fault_found(const Fault& fault) override { plan_.faults.push_back(fault); }

private:
    AudioPlan& plan_;
};

// Collects samples into large pieces before handing them on.
class Output {
public:
    explicit Output(SampleSink& sink) : sink_(sink) { piece_.reserve(OUTPUT_PIECE); }

    void put(const std::vector<std::uint8_t>& samples) {
        if (piece_.size() + samples.size() > OUTPUT_PIECE) {
            flush();
        }
        piece_.insert(piece_.end(), samples.begin(), samples.end());
    }

    void flush() {
        if (ok_ && !piece_.empty()) {
            ok_ = sink_.take(piece_);
            total_ += piece_.size();
        }
        piece_.clear();
    }

    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] std::uint64_t total() const { return total_; }

private:
    SampleSink& sink_;
    std::vector<std::uint8_t> piece_;
    bool ok_ = true;
    std::uint64_t total_ = 0;
};

void put_silence(Output& out, const BitCycles& cycles) {
    out.put(cycles.half_second_of_silence());
}

// Counts the image's one bits from its start; false when it cannot be read again.
bool count_bits(std::istream& image, AudioPlan& plan) {
    image.clear();
    if (!image.seekg(0)) {
        return false;
    }
    std::uint64_t bytes = 0;
    std::array<char, READ_PIECE> piece{};
    while (image) {
        image.read(piece.data(), piece.size());
        const auto got = static_cast<std::size_t>(image.gcount());
        for (std::size_t i = 0; i < got; ++i) {
            plan.one_bits += static_cast<unsigned>(std::popcount(static_cast<std::uint8_t>(piece[i])));
        }
        bytes += got;
    }
    plan.zero_bits = bytes * 8 - plan.one_bits;
    return !image.bad();
}

}  // namespace

AudioPlan plan_audio(std::istream& image) {
    AudioPlan plan;
    plan.silences.push_back(0);
    SilencePlanner planner(plan);
    plan.read_failed = read_cassette(image, planner) == ReadOutcome::read_failed;
    plan.read_failed = !count_bits(image, plan) || plan.read_failed;
    plan.silences.push_back((plan.one_bits + plan.zero_bits) / 8);
    std::sort(plan.silences.begin(), plan.silences.end());
    plan.silences.erase(std::unique(plan.silences.begin(), plan.silences.end()), plan.silences.end());
    return plan;
}

std::uint64_t rendered_size(const AudioPlan& plan, const BitCycles& cycles) {
    return plan.one_bits * cycles.cycle(true).size() + plan.zero_bits * cycles.cycle(false).size() +
           plan.silences.size() * cycles.half_second_of_silence().size();
}

RenderResult render_audio(std::istream& image, const AudioPlan& plan, const BitCycles& cycles,
                          SampleSink& sink) {
    image.clear();
    image.seekg(0);
    Output out(sink);
    auto next_silence = plan.silences.begin();
    std::uint64_t offset = 0;
    std::array<char, READ_PIECE> piece{};
    while (out.ok() && image) {
        image.read(piece.data(), piece.size());
        const auto got = static_cast<std::size_t>(image.gcount());
        for (std::size_t i = 0; i < got; ++i, ++offset) {
            if (next_silence != plan.silences.end() && *next_silence == offset) {
                put_silence(out, cycles);
                ++next_silence;
            }
            const auto byte = static_cast<std::uint8_t>(piece[i]);
            for (unsigned bit = 0; bit < 8; ++bit) {  // least significant bit first
                out.put(cycles.cycle(((byte >> bit) & 1U) != 0));
            }
        }
    }
    const bool read_whole = !image.bad();
    for (; next_silence != plan.silences.end() && *next_silence == offset; ++next_silence) {
        put_silence(out, cycles);
    }
    out.flush();
    return RenderResult{read_whole, out.ok(), out.total()};
}

}  // namespace tapejoin
