// Prints the decoder's scorecard: for each condition, the blocks recovered
// over every seed, beside them the blocks the machine's own reader recovers
// from the same recordings, and the bytes wrong; then the share of blocks
// recovered with white noise at 6 dB signal-to-noise, and a sweep of the
// noise that finds where each of the two first loses a block.
//   scan_scorecard [seeds]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/scorecard.h"

int main(int argc, char** argv) {
    const unsigned seeds = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 5;
    std::printf("%-30s %9s %9s %12s %6s\n", "condition", "blocks", "machine", "bytes wrong", "exact");
    int status = 0;
    for (const auto& condition : testing_support::scorecard_conditions()) {
        const auto image = testing_support::scorecard_image(condition.image);
        std::size_t blocks = 0;
        std::size_t recovered = 0;
        std::size_t machine = 0;
        std::size_t wrong = 0;
        unsigned exact = 0;
        std::size_t touched = 0;
        // Untouched blocks lost, cuts unreported (a lost cycle's block may go unheard), damage heard as
        // sound.
        std::size_t faults = 0;
        for (unsigned seed = 1; seed <= seeds; ++seed) {
            auto deck = condition.deck;
            deck.seed = seed;
            const auto score = testing_support::score(image, deck);
            blocks += score.blocks;
            recovered += score.recovered;
            machine += score.machine_recovered;
            wrong += score.bytes_wrong;
            exact += score.exact ? 1 : 0;
            touched += score.touched;
            faults += score.untouched_lost + (condition.slips ? 0 : score.cuts_unreported) + score.false_good;
        }
        const char* known = condition.known_loss ? "  (a known loss)" : "";
        if (condition.cuts_blocks || condition.slips) {
            // What the dropouts or lost cycles touched is lost; the row is judged on the rest.
            if (faults != 0) status = 1;
            std::printf(
                "%-30s %4zu/%-4zu %4zu/%-4zu %12zu %3u/%u  %zu touched, %zu untouched lost or cut "
                "unreported%s\n",
                condition.name.c_str(), recovered, blocks, machine, blocks, wrong, exact, seeds, touched,
                faults, known);
        } else {
            if (recovered != blocks || wrong != 0 || faults != 0) status = 1;
            std::printf("%-30s %4zu/%-4zu %4zu/%-4zu %12zu %3u/%u%s\n", condition.name.c_str(), recovered,
                        blocks, machine, blocks, wrong, exact, seeds, known);
        }
        std::fflush(stdout);
    }
    const auto image = testing_support::scorecard_image();
    for (const double snr : {8.0, 6.0, 4.0}) {
        std::size_t blocks = 0;
        std::size_t recovered = 0;
        std::size_t machine = 0;
        for (unsigned seed = 1; seed <= seeds * 4; ++seed) {
            testing_support::Deck deck;
            deck.snr_db = snr;
            deck.seed = seed;
            const auto score = testing_support::score(image, deck);
            blocks += score.blocks;
            recovered += score.recovered;
            machine += score.machine_recovered;
        }
        std::printf("white noise at %.0f dB SNR: %zu/%zu blocks recovered (%.1f %%)%s; the machine %zu/%zu\n",
                    snr, recovered, blocks,
                    100.0 * static_cast<double>(recovered) / static_cast<double>(blocks),
                    snr == 6.0 ? ", target at least 95 %" : "", machine, blocks);
    }
    // From 40 dB down, a decibel a step: the first SNR at which any seed
    // recovers fewer blocks than the same seed does with no noise at all.
    std::vector<testing_support::Score> clean;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        testing_support::Deck deck;
        deck.seed = seed;
        clean.push_back(testing_support::score(image, deck));
    }
    double tapescan_loses = -1;
    double machine_loses = -1;
    for (int snr = 40; snr >= 0 && (tapescan_loses < 0 || machine_loses < 0); --snr) {
        for (unsigned seed = 1; seed <= seeds; ++seed) {
            testing_support::Deck deck;
            deck.snr_db = snr;
            deck.seed = seed;
            const auto score = testing_support::score(image, deck);
            if (tapescan_loses < 0 && score.recovered < clean[seed - 1].recovered) tapescan_loses = snr;
            if (machine_loses < 0 && score.machine_recovered < clean[seed - 1].machine_recovered) {
                machine_loses = snr;
            }
        }
    }
    std::printf(
        "noise sweep, %u seeds a step: tapescan first loses a block at %.0f dB SNR, the machine at %.0f dB\n",
        seeds, tapescan_loses, machine_loses);
    return status;
}
