#include "tape_extraction.h"

#include "bin_image.h"
#include "file_io.h"
#include "tape_listing.h"

namespace tapejoin {
namespace {

// Files are held whole until their end-of-file block decides whether they are
// sound. A real tape file is far smaller; a damaged image may claim more, and
// holding at most this much keeps memory flat whatever the image says.
constexpr std::size_t MAX_HELD_DATA = std::size_t{4} * 1024 * 1024;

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

// Writes a new file under the first name `names` hands out for `wanted` that
// nothing in the folder holds yet (a file, a folder or a link, a dangling one
// included, never followed); the exclusive create decides, so nothing is ever
// overwritten. Leaves no file behind when a write fails; `reason` then says why.
ExtractionOutcome write_new_file(const std::filesystem::path& folder, const std::string& wanted,
                                 NameRegistry& names, std::span<const std::uint8_t> bytes,
                                 std::filesystem::path& path, std::string& reason) {
    for (;;) {
        path = folder / names.claim(wanted);
        OutputFile file(path.string(), OutputKind::new_file);
        if (file.status() == OutputStatus::exists) {
            continue;
        }
        const bool written = file.is_open() && file.write(bytes) && file.commit();
        reason = file.reason();
        return written ? ExtractionOutcome::extracted : ExtractionOutcome::write_failed;
    }
}

class Extractor : public TapeVisitor {
public:
    Extractor(const ExtractionOptions& options, NameRegistry& names, ExtractionReport& report)
        : options_(options), names_(names), report_(report) {}

    void file_started(const FileSummary& /*file*/) override {
        data_.clear();
        too_much_ = false;
    }

    void data_read(const FileSummary& /*file*/, std::span<const std::uint8_t> data) override {
        if (too_much_ || data_.size() + data.size() > MAX_HELD_DATA) {
            too_much_ = true;
            data_.clear();
            data_.shrink_to_fit();
            return;
        }
        data_.insert(data_.end(), data.begin(), data.end());
    }

    void fault_found(const Fault& fault) override { report_.fault_found(fault); }

    void file_ended(const FileSummary& file) override {
        const bool machine_language = file.info.file_type == file_type_byte(FileType::machine_language);
        if (file.faults != 0 && !options_.force) {
            report_.file_done({file, ExtractionOutcome::has_faults, {}, {}});
            return;
        }
        if (too_much_ || (machine_language && data_.size() > MAX_IMAGE_SIZE)) {
            report_.file_done({file, ExtractionOutcome::too_long, {}, {}});
            return;
        }
        const std::vector<std::uint8_t> bytes =
            machine_language ? bin_file_bytes(data_, file.info.load_address, file.info.exec_address) : data_;
        FileExtraction done{file, ExtractionOutcome::extracted, {}, {}};
        done.outcome = write_new_file(options_.folder, safe_file_name(file.info.name, file.info.file_type),
                                      names_, bytes, done.path, done.reason);
        report_.file_done(done);
    }

private:
    const ExtractionOptions& options_;
    NameRegistry& names_;
    ExtractionReport& report_;
    std::vector<std::uint8_t> data_;
    bool too_much_ = false;
};

// Windows opens these as devices whatever extension follows them.
bool reserved_device_name(const std::string& stem) {
    const std::string name = lowered(stem);
    if (name == "con" || name == "prn" || name == "aux" || name == "nul") {
        return true;
    }
    return name.size() == 4 && (name.starts_with("com") || name.starts_with("lpt")) && name[3] >= '0' &&
           name[3] <= '9';
}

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
    if (reserved_device_name(stem)) {
        stem += '_';
    }
    return stem + extension_for(file_type);
}

std::string NameRegistry::claim(const std::string& wanted) {
    const std::string key = lowered(wanted);
    if (taken_.insert(key).second) {
        return wanted;
    }
    // Numbers for one wanted name only go up, so each is tried once: no
    // rescan from 2 for every file of the same name.
    const auto dot = wanted.rfind('.');
    const std::string stem = wanted.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : wanted.substr(dot);
    std::size_t& number = next_number_.try_emplace(key, 2).first->second;
    for (;; ++number) {
        std::string name = stem;
        name.append("-").append(std::to_string(number)).append(extension);
        if (taken_.insert(lowered(name)).second) {
            ++number;
            return name;
        }
    }
}

bool extract_image(std::istream& in, const ExtractionOptions& options, NameRegistry& names,
                   ExtractionReport& report) {
    Extractor extractor(options, names, report);
    return read_cassette(in, extractor) == ReadOutcome::read_whole;
}

}  // namespace tapejoin
