#include "tape_audio.h"

#include <algorithm>
#include <array>
#include <bit>
#include <istream>
#include <optional>
#include <vector>

#include "cassette_format.h"

namespace tapejoin {
namespace {

constexpr std::size_t OUTPUT_PIECE = std::size_t{1024} * 1024;

// The signal's parts in order, as both readings see them.
class SignalParts {
public:
    SignalParts() = default;
    SignalParts(const SignalParts&) = delete;
    SignalParts(SignalParts&&) = delete;
    SignalParts& operator=(const SignalParts&) = delete;
    SignalParts& operator=(SignalParts&&) = delete;
    virtual ~SignalParts() = default;
    virtual void silence() = 0;
    // One 1 cycle that is no byte of the image: it gives the block before a silence its closing edge.
    virtual void closing_cycle() = 0;
    virtual void leader(std::uint64_t count) = 0;  // `count` leader bytes
    virtual void bytes(std::span<const std::uint8_t> bytes) = 0;
};

// Walks the image as the reader hands it over and puts each silence in its
// place. A leader run is only counted until the reader says what follows it,
// because a block of a file with gaps wants its silence before its leader.
// The machine times a bit from one rising edge to the next, so a block's last
// bit ends only where another cycle begins: a silence right after a block
// comes after one more cycle, or the bit is timed across the silence and
// reads as whatever the count has wrapped to.
class SignalWalker : public TapeVisitor {
public:
    explicit SignalWalker(SignalParts& parts) : parts_(parts) { silence_here(); }

    void block_read(const BlockInfo& block, const FileSummary* file) override {
        if (block.type == BLOCK_NAMEFILE) {
            silence_after_ = block.end;
        } else if (file != nullptr && file->info.gap_flag != 0 &&
                   (block.type == BLOCK_DATA || block.type == BLOCK_EOF)) {
            silence_here();  // the pending leader starts here
        }
        last_block_end_ = block.end;
    }

    void bytes_passed(std::span<const std::uint8_t> bytes, bool leader) override {
        if (leader) {
            pending_leader_ += bytes.size();
            return;
        }
        put_leader();
        parts_.bytes(bytes);
        position_ += bytes.size();
        if (position_ == silence_after_) {
            silence_here();
        }
    }

    void finish() {
        put_leader();
        silence_here();
    }

private:
    void put_leader() {
        if (pending_leader_ != 0) {
            parts_.leader(pending_leader_);
            position_ += pending_leader_;
            pending_leader_ = 0;
        }
    }

    void silence_here() {
        if (!last_silence_ || *last_silence_ != position_) {
            if (last_block_end_ && *last_block_end_ == position_) {
                parts_.closing_cycle();
            }
            parts_.silence();
            last_silence_ = position_;
        }
    }

    SignalParts& parts_;
    std::uint64_t position_ = 0;  // image bytes handed on so far
    std::uint64_t pending_leader_ = 0;
    std::optional<std::uint64_t> last_silence_;
    std::optional<std::uint64_t> silence_after_;
    std::optional<std::uint64_t> last_block_end_;
};

constexpr unsigned LEADER_ONE_BITS = static_cast<unsigned>(std::popcount(LEADER_BYTE));

// The first reading: counts, faults, and the copy.
class Planner : public SignalParts {
public:
    Planner(AudioPlan& plan, const std::function<bool(std::span<const std::uint8_t>)>& copy)
        : plan_(plan), copy_(copy) {}

    void silence() override { ++plan_.silences; }
    void closing_cycle() override { ++plan_.closing_cycles; }
    void leader(std::uint64_t count) override {
        plan_.one_bits += count * LEADER_ONE_BITS;
        plan_.zero_bits += count * (BITS_PER_BYTE - LEADER_ONE_BITS);
        plan_.image_size += count;
        std::array<std::uint8_t, 4096> run{};
        run.fill(LEADER_BYTE);
        for (std::uint64_t left = count; left > 0 && copy_ && !plan_.copy_failed;) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, run.size()));
            plan_.copy_failed = !copy_(std::span(run).first(piece));
            left -= piece;
        }
    }
    void bytes(std::span<const std::uint8_t> bytes) override {
        std::uint64_t ones = 0;
        for (const std::uint8_t byte : bytes) {
            ones += static_cast<unsigned>(std::popcount(byte));
        }
        plan_.one_bits += ones;
        plan_.zero_bits += bytes.size() * BITS_PER_BYTE - ones;
        plan_.image_size += bytes.size();
        if (copy_ && !plan_.copy_failed) {
            plan_.copy_failed = !copy_(bytes);
        }
    }

private:
    AudioPlan& plan_;
    const std::function<bool(std::span<const std::uint8_t>)>& copy_;
};

// Counts the faults, telling of each, and the files.
class FaultCounter : public SignalWalker {
public:
    FaultCounter(SignalParts& parts, AudioPlan& plan, const std::function<void(const Fault&)>& fault_found)
        : SignalWalker(parts), plan_(plan), fault_found_(fault_found) {}
    void fault_found(const Fault& fault) override {
        ++plan_.faults;
        fault_found_(fault);
    }
    void file_started(const FileSummary& /*file*/) override { ++plan_.files; }

private:
    AudioPlan& plan_;
    const std::function<void(const Fault&)>& fault_found_;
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

// The second reading: the signal itself.
class Renderer : public SignalParts {
public:
    Renderer(Output& out, const BitCycles& cycles) : out_(out), cycles_(cycles) {
        for (unsigned bit = 0; bit < BITS_PER_BYTE; ++bit) {
            const auto& cycle = cycles.cycle(tape_bit(LEADER_BYTE, bit));
            leader_byte_.insert(leader_byte_.end(), cycle.begin(), cycle.end());
        }
    }

    void silence() override { out_.put(cycles_.half_second_of_silence()); }
    void closing_cycle() override { out_.put(cycles_.cycle(true)); }
    void leader(std::uint64_t count) override {
        for (std::uint64_t i = 0; i < count && out_.ok(); ++i) {
            out_.put(leader_byte_);
        }
    }
    void bytes(std::span<const std::uint8_t> bytes) override {
        for (const std::uint8_t byte : bytes) {
            for (unsigned bit = 0; bit < BITS_PER_BYTE; ++bit) {
                out_.put(cycles_.cycle(tape_bit(byte, bit)));
            }
        }
    }

private:
    Output& out_;
    const BitCycles& cycles_;
    std::vector<std::uint8_t> leader_byte_;
};

}  // namespace

AudioPlan plan_audio(std::istream& image, const std::function<void(const Fault&)>& fault_found,
                     const std::function<bool(std::span<const std::uint8_t>)>& copy) {
    AudioPlan plan;
    Planner planner(plan, copy);
    FaultCounter walker(planner, plan, fault_found);
    plan.read_failed = read_cassette(image, walker) == ReadOutcome::read_failed;
    walker.finish();
    return plan;
}

std::uint64_t rendered_size(const AudioPlan& plan, const BitCycles& cycles) {
    return (plan.one_bits + plan.closing_cycles) * cycles.cycle(true).size() +
           plan.zero_bits * cycles.cycle(false).size() +
           plan.silences * cycles.half_second_of_silence().size();
}

RenderResult render_audio(std::istream& image, const BitCycles& cycles, SampleSink& sink) {
    image.clear();
    image.seekg(0);
    Output out(sink);
    Renderer renderer(out, cycles);
    SignalWalker walker(renderer);
    const bool read_whole = image && read_cassette(image, walker) == ReadOutcome::read_whole;
    walker.finish();
    out.flush();
    return RenderResult{read_whole, out.ok(), out.total()};
}

}  // namespace tapejoin
