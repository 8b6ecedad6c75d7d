#include "tape_extraction.h"

#include <optional>

#include "bin_image.h"
#include "file_io.h"
#include "tape_listing.h"

namespace tapejoin {
namespace {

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

// One extracted file while it is written: under the first name `names` hands
// out for it that nothing in the folder holds yet (a file, a folder or a
// link, a dangling one included, never followed); the exclusive create
// decides, so nothing is ever overwritten. Until committed it is removed
// again when dropped, and its name given back.
class ExtractedFile {
public:
    ExtractedFile(const std::filesystem::path& folder, const std::string& wanted, NameRegistry& names)
        : names_(names) {
        for (;;) {
            path_ = folder / names.claim(wanted);
            file_.emplace(path_.string(), OutputKind::new_file);
            if (file_->status() != OutputStatus::exists) {
                break;
            }
        }
    }
    ExtractedFile(const ExtractedFile&) = delete;
    ExtractedFile(ExtractedFile&&) = delete;
    ExtractedFile& operator=(const ExtractedFile&) = delete;
    ExtractedFile& operator=(ExtractedFile&&) = delete;
    ~ExtractedFile() {
        if (!committed_) {
            file_.reset();
            names_.release_last();
        }
    }

    bool write(std::span<const std::uint8_t> bytes) { return file_->is_open() && file_->write(bytes); }
    bool commit() {
        committed_ = file_->is_open() && file_->commit();
        return committed_;
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] const std::string& reason() const { return file_->reason(); }

private:
    NameRegistry& names_;
    std::filesystem::path path_;
    std::optional<OutputFile> file_;
    bool committed_ = false;
};

bool is_machine_language(const FileSummary& file) {
    return file.info.file_type == file_type_byte(FileType::machine_language);
}

// Only a machine-language program goes back on tape through tapejoin.
ExtractionNote note_for(const FileSummary& file, bool raw) {
    if (!is_machine_language(file)) {
        return ExtractionNote::none;
    }
    if (file.data_length > MAX_IMAGE_SIZE) {
        return ExtractionNote::beyond_memory;
    }
    return !raw && file.data_length > MAX_BIN_PROGRAM ? ExtractionNote::needs_raw : ExtractionNote::none;
}

// A BASIC file written as its text: each line as it is listed, with an LF.
std::optional<BasicFileKind> text_kind(const FileSummary& file, bool raw) {
    return raw ? std::nullopt : basic_file_kind(file.info.file_type, file.info.ascii_flag);
}

// Writes each file as its blocks arrive. The file is made at its first data
// block (or at its end, when it has none), so a file whose faults come first
// never touches the folder.
class Extractor : public TapeVisitor {
public:
    Extractor(const ExtractionOptions& options, NameRegistry& names, ExtractionReport& report)
        : options_(options), names_(names), report_(report) {}

    void file_started(const FileSummary& /*file*/) override { drop(); }

    void data_read(const FileSummary& file, std::span<const std::uint8_t> data) override {
        if (refused(file) || !open_for(file)) {
            return;
        }
        if (text_) {
            text_->feed(data);
        } else {
            written_ = bin_ ? bin_->add(data) : written_ && output_->write(data);
        }
    }

    void fault_found(const Fault& fault) override { report_.fault_found(fault); }

    void file_ended(const FileSummary& file) override {
        if (refused(file)) {
            report_.file_done({file, ExtractionOutcome::has_faults, {}, {}});
            return;
        }
        open_for(file);
        if (text_) {
            text_->finish();
        }
        const bool done = written_ && (!bin_ || bin_->finish()) && output_->commit();
        report_.file_done({file, done ? ExtractionOutcome::extracted : ExtractionOutcome::write_failed,
                           output_->path(), output_->reason(), note_for(file, options_.raw)});
        drop();
    }

private:
    // A file with a fault is not extracted without force; what was written of it goes.
    bool refused(const FileSummary& file) {
        if (file.faults == 0 || options_.force) {
            return false;
        }
        drop();
        return true;
    }

    // Makes the file at its first use; true while it can be written.
    bool open_for(const FileSummary& file) {
        if (!output_) {
            output_.emplace(options_.folder, extracted_file_name(file.info, options_.raw), names_);
            written_ = true;
            if (!options_.raw && is_machine_language(file)) {
                bin_.emplace(file.info.load_address, file.info.exec_address,
                             [this](std::span<const std::uint8_t> bytes) { return output_->write(bytes); });
            } else if (const auto kind = text_kind(file, options_.raw)) {
                text_file_ = file;
                text_.emplace(
                    *kind, options_.dialect, [this](std::string_view line) { write_line(line); },
                    [this](const ProgramFault& fault) { report_.program_fault_found(text_file_, fault); });
            }
        }
        return written_;
    }

    void write_line(std::string_view line) {
        line_.assign(line) += '\n';
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(line_.data());
        written_ = written_ && output_->write(std::span(bytes, line_.size()));
    }

    void drop() {
        text_.reset();
        bin_.reset();
        output_.reset();
    }

    const ExtractionOptions& options_;
    NameRegistry& names_;
    ExtractionReport& report_;
    std::optional<ExtractedFile> output_;
    std::optional<BinWriter> bin_;
    std::optional<BasicText> text_;
    FileSummary text_file_;  // the file whose text is being written, for its faults
    std::string line_;       // a BASIC line and its LF, kept to spare an allocation a line
    bool written_ = false;   // every byte so far reached the file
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

std::string extracted_file_name(const NamefileInfo& info, bool raw) {
    std::string name = safe_file_name(info.name, info.file_type);
    const auto kind = basic_file_kind(info.file_type, info.ascii_flag);
    if (raw && kind) {
        name.replace(name.rfind('.'), std::string::npos, *kind == BasicFileKind::ascii ? ".asc" : ".tok");
    }
    return name;
}

std::string NameRegistry::claim(const std::string& wanted) {
    const std::string key = lowered(wanted);
    if (taken_.insert(key).second) {
        last_ = Claim{key, key, 0};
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
            last_ = Claim{lowered(name), key, number};
            ++number;
            return name;
        }
    }
}

void NameRegistry::release_last() {
    if (last_) {
        taken_.erase(last_->key);
        if (last_->number != 0) {
            next_number_[last_->wanted_key] = last_->number;
        }
        last_.reset();
    }
}

bool extract_image(std::istream& in, const ExtractionOptions& options, NameRegistry& names,
                   ExtractionReport& report) {
    Extractor extractor(options, names, report);
    return read_cassette(in, extractor) == ReadOutcome::read_whole;
}

}  // namespace tapejoin
