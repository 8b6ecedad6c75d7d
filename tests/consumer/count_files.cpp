// Prints how many cassette files an image holds and how many faults it has, as
// read by the installed format library, and the audio library's WAV header length.
#include <tapejoin/cassette_reader.h>
#include <tapejoin/wav_file.h>

#include <cstddef>
#include <fstream>
#include <iostream>

namespace {

class FileCounter : public tapejoin::TapeVisitor {
public:
    void file_ended(const tapejoin::FileSummary& /*file*/) override { ++files; }
    void fault_found(const tapejoin::Fault& /*fault*/) override { ++faults; }

    std::size_t files = 0;
    std::size_t faults = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: count_files IMAGE.cas\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "count_files: cannot open " << argv[1] << "\n";
        return 2;
    }
    FileCounter counter;
    if (tapejoin::read_cassette(in, counter) != tapejoin::ReadOutcome::read_whole) {
        std::cerr << "count_files: cannot read " << argv[1] << "\n";
        return 2;
    }
    // The audio library's header, built for one sample format, links too.
    const auto header = tapejoin::wav_header(tapejoin::SampleFormat{}, 0);
    std::cout << counter.files << " files, " << counter.faults << " faults, a " << header.size()
              << "-byte WAV header\n";
    return counter.faults == 0 ? 0 : 1;
}
