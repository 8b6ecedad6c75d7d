#include "tape_extraction.h"

#include <algorithm>
#include <ostream>

#include "bin_image.h"
#include "file_io.h"
#include "tape_listing.h"

namespace tapejoin {
namespace {

// Files are held whole until their end-of-file block decides whether they are
// sound; a damaged image may claim more than any real tape holds.
constexpr std::size_t MAX_HELD_DATA = std::size_t{16} * 1024 * 1024;

std::string extension_for(std::uint8_t file_type) {
    switch (static_cast<FileType>(file_type)) {
        case FileType::machine_language: return ".bin";
        case FileType::basic: return ".bas";
        case FileType::data: return ".dat";
    }
    return ".raw";
}

std::string lowered(std::string text) {
    string_to_lower(text);
    return text;
}

// Writes a new file; refuses when anything of that name exists (a dangling
// link included). Returns false with `exists` set in that case, and leaves no
// file behind when a write fails; `reason` then says why.
bool write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, bool& exists,
                    std::string& reason) {
    OutputFile file(path.string(), OutputKind::new_file);
    exists = file.status() == OutputStatus::exists;
    const bool written = file.is_open() && file.write(bytes) && file.commit();
    reason = file.reason();
    return written;
}

std::string describe_file(const FileSummary& file) {
    std::string text = "file ";
    text.append(std::to_string(file.number)).append(" (").append(shown_name(file.info.name)).append(")");
    return text;
}

class Extractor : public TapeVisitor {
public:
    Extractor(const ExtractionOptions& options, NameRegistry& names, std::vector<Fault>& faults,
              ExtractionTally& tally, std::ostream& out, std::ostream& err)
        : options_(options), names_(names), faults_(faults), tally_(tally), out_(out), err_(err) {}

    void file_started(const FileSummary& /*file*/) override {
        data_.clear();
        too_much_ = false;
    }

    void data_read(const FileSummary& /*file*/, std::span<const std::uint8_t> data) override {
        if (data_.size() + data.size() > MAX_HELD_DATA) {
            too_much_ = true;
            return;
        }
        data_.insert(data_.end(), data.begin(), data.end());
    }

    void fault_found(const Fault& fault) override { faults_.push_back(fault); }

    void file_ended(const FileSummary& file) override {
        const bool machine_language = file.info.file_type == file_type_byte(FileType::machine_language);
        if (file.faults != 0 && !options_.force) {
            err_ << "tapelist: " << describe_file(file)
                 << " has faults; not extracted (--force extracts it)\n";
            ++tally_.skipped;
            return;
        }
        if (too_much_ || (machine_language && data_.size() > MAX_BIN_DATA)) {
            err_ << "tapelist: " << describe_file(file) << " is too long to extract\n";
            ++tally_.skipped;
            return;
        }
        const std::vector<std::uint8_t> bytes =
            machine_language ? bin_file_bytes(data_, file.info.load_address, file.info.exec_address) : data_;
        const std::string name = names_.claim(safe_file_name(file.info.name, file.info.file_type));
        const std::filesystem::path path = options_.folder / name;
        bool exists = false;
        std::string reason;
        if (!write_new_file(path, bytes, exists, reason)) {
            if (exists) {
                err_ << "tapelist: " << path.generic_string() << " exists; " << describe_file(file)
                     << " skipped\n";
                ++tally_.skipped;
            } else {
                err_ << "tapelist: cannot write " << path.generic_string() << ": " << reason << "\n";
                ++tally_.write_errors;
            }
            return;
        }
        out_ << "extracted " << describe_file(file) << " to " << path.generic_string()
             << (file.faults != 0 ? " despite its faults" : "") << '\n';
        ++tally_.extracted;
    }

private:
    const ExtractionOptions& options_;
    NameRegistry& names_;
    std::vector<Fault>& faults_;
    ExtractionTally& tally_;
    std::ostream& out_;
    std::ostream& err_;
    std::vector<std::uint8_t> data_;
    bool too_much_ = false;
};

}  // namespace

std::string safe_file_name(const NameBytes& name, std::uint8_t file_type) {
    std::string stem;
    for (const std::uint8_t byte : trimmed_name(name)) {
        const auto c = static_cast<char>(byte);
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_';
        stem += kept ? c : '_';
    }
    if (stem.empty()) {
        stem = "UNNAMED";
    }
    return stem + extension_for(file_type);
}

std::string NameRegistry::claim(const std::string& wanted) {
    const auto dot = wanted.rfind('.');
    const std::string stem = wanted.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : wanted.substr(dot);
    std::string name = wanted;
    for (int number = 2; taken_.contains(lowered(name)); ++number) {
        name = stem;
        name.append("-").append(std::to_string(number));
        name += extension;
    }
    taken_.insert(lowered(name));
    return name;
}

bool extract_image(std::istream& in, const ExtractionOptions& options, NameRegistry& names,
                   std::vector<Fault>& faults, ExtractionTally& tally, std::ostream& out, std::ostream& err) {
    Extractor extractor(options, names, faults, tally, out, err);
    return read_cassette(in, extractor) == ReadOutcome::read_whole;
}

}  // namespace tapejoin
