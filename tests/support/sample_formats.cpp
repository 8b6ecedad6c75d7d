#include "sample_formats.h"

#include <sstream>

#include "tape_audio.h"
#include "wav_file.h"

namespace testing_support {
namespace {

struct Collect : tapejoin::SampleSink {
    Bytes bytes;
    bool take(std::span<const std::uint8_t> samples) override {
        bytes.insert(bytes.end(), samples.begin(), samples.end());
        return true;
    }
};

}  // namespace

void PrintTo(const FormatCase& format, std::ostream* os) {
    *os << format.rate << " Hz, " << format.bits << " bits";
}

std::string format_name(const FormatCase& format) {
    return std::to_string(format.rate) + "Hz_" + std::to_string(format.bits) + "bit";
}

const std::vector<FormatCase>& every_format() {
    static const std::vector<FormatCase> table = {
        {9600, 8},  {9600, 16},  {11025, 8}, {11025, 16}, {22050, 8}, {22050, 16},
        {44100, 8}, {44100, 16}, {48000, 8}, {48000, 16}, {96000, 8}, {96000, 16},
    };
    return table;
}

const std::vector<FormatCase>& formats_through_the_tools() {
    static const std::vector<FormatCase> table = {{9600, 8}, {96000, 16}};
    return table;
}

Bytes rendered_wav(const Bytes& image, FormatCase format) {
    std::istringstream in(std::string(image.begin(), image.end()));
    Collect samples;
    const tapejoin::RenderResult result =
        tapejoin::render_audio(in, tapejoin::BitCycles(format.format()), samples);
    if (!result.read_whole || !result.sink_took_all) {
        return {};
    }
    const auto header =
        tapejoin::wav_header(format.format(), static_cast<std::uint32_t>(samples.bytes.size()));
    Bytes file(header.begin(), header.end());
    file.insert(file.end(), samples.bytes.begin(), samples.bytes.end());
    file.resize(file.size() + tapejoin::wav_pad_size(samples.bytes.size()), tapejoin::WAV_PAD_BYTE);
    return file;
}

}  // namespace testing_support
