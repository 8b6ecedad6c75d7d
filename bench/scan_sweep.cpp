// Prints the decoder beside the machine's own reader over the sweep: for each
// point, the blocks the machine read and those the decoder heard over every
// seed, and the blocks the machine read that the decoder missed.
//   scan_sweep [seeds]
#include <cstdio>
#include <cstdlib>

#include "support/sweep.h"

int main(int argc, char** argv) {
    const unsigned seeds = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 3;
    const auto image = testing_support::sweep_image();
    std::printf("%-28s %9s %9s %7s\n", "point", "machine", "tapescan", "missed");
    int status = 0;
    for (const auto& point : testing_support::sweep_points()) {
        std::size_t blocks = 0;
        std::size_t machine = 0;
        std::size_t decoder = 0;
        std::size_t missed = 0;
        for (unsigned seed = 1; seed <= seeds; ++seed) {
            auto deck = point.deck;
            deck.seed = seed;
            const auto result = testing_support::compare_with_machine(image, deck);
            blocks += result.blocks;
            machine += result.machine_read;
            decoder += result.decoder_read;
            missed += result.decoder_missed + result.decoder_false;
        }
        if (missed != 0) status = 1;
        std::printf("%-28s %4zu/%-4zu %4zu/%-4zu %7zu%s\n", point.name.c_str(), machine, blocks, decoder,
                    blocks, missed, point.known_loss ? "  (a known loss)" : "");
        std::fflush(stdout);
    }
    // White noise from 40 dB down, 1 dB a step: where each first loses a block.
    const auto first_loss = [&image, seeds](bool machine) {
        for (double snr = 40; snr > -10; snr -= 1) {
            for (unsigned seed = 1; seed <= seeds; ++seed) {
                testing_support::Deck deck;
                deck.snr_db = snr;
                deck.seed = seed;
                const auto result = testing_support::compare_with_machine(image, deck);
                if ((machine ? result.machine_read : result.decoder_read) < result.blocks) return snr;
            }
        }
        return -10.0;
    };
    const double machine = first_loss(true);
    const double decoder = first_loss(false);
    std::printf(
        "white noise: the machine's first loss at %.0f dB SNR, tapescan's at %.0f dB (%.0f dB lower; at "
        "least "
        "15 wanted)\n",
        machine, decoder, machine - decoder);
    if (machine - decoder < 15) status = 1;
    return status;
}
