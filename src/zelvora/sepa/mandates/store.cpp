#include <zelvora/core/bigint.hpp>
#include <zelvora/core/codec.hpp>
#include <zelvora/core/error.hpp>
#include <zelvora/core/lockfile.hpp>
#include <zelvora/core/new_file.hpp>
#include <zelvora/core/repr.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/pdf/os_error.hpp>
#include <zelvora/sepa/mandates/store.hpp>

#include <openssl/bn.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace zelvora::sepa::mandates {
namespace {

using pdf::os_error;

// The upper-cased reference as ASCII bytes, failing as the host's ASCII encoder does.
std::string ascii_upper(std::string_view mref) {
    core::Text upper = core::upper(mref);
    core::require_ascii(upper);
    return upper;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The longest path the platform takes, without its terminating NUL.
constexpr std::size_t max_path = PATH_MAX - 1;

// A reference names a file inside the store; anything that could step out is refused.
void check_reference(std::string_view mref) {
    // An empty reference is a file ".pdf" in the store itself.
    bool bad = (!mref.empty() && mref.front() == '/') || mref.find('\\') != std::string_view::npos ||
               mref.find('\0') != std::string_view::npos;
    std::size_t start = 0;
    while (!bad && start <= mref.size()) {
        const std::size_t end = std::min(mref.find('/', start), mref.size());
        const std::string_view step = mref.substr(start, end - start);
        // Drive prefixes ("C:") matter where a Windows host joins the path.
        bad = step == ".." || (start == 0 && step.size() >= 2 && step[1] == ':');
        start = end + 1;
    }
    if (bad) throw core::ValueError("invalid mandate reference " + core::repr(mref));
}

// Divides the big-endian number digits[from..] (base 256) by divisor in place and
// moves from past its leading zeros; returns the remainder.
unsigned divide(std::vector<unsigned char>& digits, std::size_t& from, unsigned divisor) {
    unsigned remainder = 0;
    for (std::size_t i = from; i < digits.size(); ++i) {
        const unsigned value = remainder * 256 + digits[i];
        digits[i] = static_cast<unsigned char>(value / divisor);
        remainder = value % divisor;
    }
    while (from < digits.size() && digits[from] == 0) ++from;
    return remainder;
}

std::string read_file(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw os_error(errno, path);
    std::string content;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
    const bool failed = std::ferror(file);
    const int error = errno;
    std::fclose(file);
    if (failed) throw os_error(error, path);
    return content;
}

// Lines of the text trimmed at both ends, split at LF, CR LF or CR.
std::vector<std::string> control_lines(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n\r\v\f");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\n\r\v\f");
    text = text.substr(first, last - first + 1);
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.push_back(std::move(line));
            line.clear();
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line.push_back(text[i]);
        }
    }
    lines.push_back(std::move(line));
    return lines;
}

// The counter line after one more reference: read as the host's int() reads
// it (white space around it, a sign), one added, zero-filled after any sign
// to the line's width in characters; the width grows when the number does.
std::string next_counter(const std::string& counter) {
    // The counter may exceed any machine integer.
    core::BigInt number = core::parse_int(counter);
    if (!BN_add_word(number.get(), 1)) throw std::bad_alloc();
    std::string text = number.to_string();
    const std::size_t width = core::char_count(counter);
    if (text.size() < width) text.insert(text.front() == '-' ? 1 : 0, width - text.size(), '0');
    return text;
}

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) throw os_error(errno, path);
    return buffer;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where a read or write of path lands, every link resolved, the last component's
// too: the file itself when it exists, else the nearest existing directory of
// what a dangling link names, or of path when nothing is there.
std::string landing(std::string path) {
    // As many links as the platform follows in one path.
    for (int hops = 0; hops < 40; ++hops) {
        char buffer[PATH_MAX];
        if (::realpath(path.c_str(), buffer)) return buffer;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
        if (n < 0) break;
        const std::string target(buffer, static_cast<std::size_t>(n));
        path = target.starts_with('/') ? target : directory_of(path) + "/" + target;
    }
    std::string dir = directory_of(path);
    while (!is_directory(dir) && dir.size() > 1) dir = directory_of(dir);
    return resolved(dir);
}

bool lands_outside(const std::string& real_store, const std::string& path) {
    const std::string real = landing(path);
    return real != real_store && real.compare(0, real_store.size() + 1, real_store + "/") != 0;
}

[[noreturn]] void refuse_outside(const std::string& path) {
    throw core::ValueError("mandate path '" + path + "' lies outside the store");
}

// path must land in the store itself or inside it.
void check_inside(const std::string& real_store, const std::string& path) {
    if (lands_outside(real_store, path)) refuse_outside(path);
}

// The host as temporary names carry it: characters that a name cannot hold
// (a separator) become "_".
std::string host_name() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return "_";
    std::string host = buffer;
    for (char& c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    return host;
}

constexpr std::string_view temp_mark = ".tmp-";

// ".tmp-HOST-PID-SEQUENCE-ATTEMPT": the writer's host and process, so that
// what a crashed writer left can be told from a live one's.
std::string temp_name(const std::string& host, unsigned sequence, int attempt) {
    return std::string(temp_mark) + host + "-" + std::to_string(::getpid()) + "-" + std::to_string(sequence) +
           "-" + std::to_string(attempt);
}

// The longest temporary name of this host, with the ".lock" of a copy that
// takes the data record under its lock.
std::size_t longest_temp_name() {
    return temp_mark.size() + host_name().size() + 3 * (1 + std::to_string(UINT_MAX).size()) + 5;
}

// The writer's process of a temporary name of host, or 0 when the name is
// not one.
pid_t temp_writer(std::string_view name, const std::string& host) {
    const std::string prefix = std::string(temp_mark) + host + "-";
    if (!name.starts_with(prefix)) return 0;
    name.remove_prefix(prefix.size());
    // PID-SEQUENCE-ATTEMPT, three runs of digits.
    std::string_view fields[3];
    for (int i = 0; i < 3; ++i) {
        const auto dash = i < 2 ? name.find('-') : name.size();
        if (dash == std::string_view::npos) return 0;
        fields[i] = name.substr(0, dash);
        name.remove_prefix(std::min(dash + 1, name.size()));
        if (fields[i].empty() || fields[i].size() > 10 ||
            fields[i].find_first_not_of("0123456789") != std::string_view::npos)
            return 0;
    }
    const long long pid = std::stoll(std::string(fields[0]));
    return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

void sync_directory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::string absolute_path(std::string_view path) {
    std::string full(path);
    if (full.empty() || full.front() != '/') {
        char buffer[PATH_MAX];
        if (!::getcwd(buffer, sizeof buffer)) throw os_error(errno, ".");
        full = std::string(buffer) + "/" + full;
    }
    // POSIX keeps exactly two leading slashes; one or three and more become one.
    const bool two = full.size() >= 2 && full[1] == '/' && (full.size() == 2 || full[2] != '/');
    std::vector<std::string> steps;
    std::size_t start = 0;
    while (start <= full.size()) {
        const std::size_t end = std::min(full.find('/', start), full.size());
        const std::string step = full.substr(start, end - start);
        if (step == "..") {
            if (!steps.empty()) steps.pop_back();
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        start = end + 1;
    }
    std::string out = two ? "//" : "/";
    for (std::size_t i = 0; i < steps.size(); ++i) out += (i ? "/" : "") + steps[i];
    return out;
}

bool path_exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string get_pdf_path(std::string_view mref, const std::string& base) {
    check_reference(mref);
    const std::string upper = ascii_upper(mref);
    std::vector<unsigned char> number(upper.begin(), upper.end());
    std::size_t from = 0;
    while (from < number.size() && number[from] == 0) ++from;
    divide(number, from, 4095);
    std::vector<unsigned> levels;
    while (from < number.size()) levels.push_back(divide(number, from, 255));
    std::string path = base;
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        char name[4];
        std::snprintf(name, sizeof name, "%02x", *level);
        path += "/";
        path += name;
    }
    return path + "/" + upper + ".pdf";
}

Store::Store(std::string_view path, std::string_view cid) {
    if (cid.empty()) throw core::ValueError("missing creditor-id for account");
    path_ = absolute_path(path);
    cfg_file_ = path_ + "/.sepa";
    if (!path_exists(path_)) {
        // Every missing parent as well.
        std::string partial;
        for (std::size_t i = 1; i <= path_.size(); ++i) {
            if (i == path_.size() || path_[i] == '/') {
                partial = path_.substr(0, i);
                if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) throw os_error(errno, partial);
            }
        }
        write_file_atomic(cfg_file_, std::string(cid) + "\nM\n000000\n", false);
    } else {
        if (!is_regular_file(cfg_file_)) throw core::ValueError("Invalid path \"" + path_ + "\"");
    }
    // Resolved once: where the store's files land is checked against it.
    real_path_ = resolved(path_);
    const long name_max = ::pathconf(real_path_.c_str(), _PC_NAME_MAX);
    if (name_max > 0) name_max_ = static_cast<std::size_t>(name_max);
    check_inside(real_path_, cfg_file_);
    const auto lines = control_lines(read_file(cfg_file_));
    if (lines.empty()) throw core::IndexError("list index out of range");
    if (lines[0] != cid) throw core::ValueError("creditor id mismatch");
}

std::string Store::next_reference() const {
    check_inside(real_path_, cfg_file_);
    // Outside the counter's lock, which is held for the counter alone.
    remove_stale_temporaries(path_);
    core::LockFile lock(cfg_file_);
    core::LockScope scope(lock);
    auto lines = control_lines(read_file(cfg_file_));
    if (lines.size() < 3) throw core::IndexError("list index out of range");
    lines[2] = next_counter(lines[2]);
    std::string text;
    // Each line with its end, as the store first wrote the file.
    for (const auto& line : lines) text += line + "\n";
    write_file_atomic(cfg_file_, text, true, {}, false);
    scope.close();
    return lines[1] + lines[2];
}

std::string Store::pdf_path(std::string_view mref) const {
    auto pdf = find_pdf_path(mref);
    if (!pdf)
        throw core::ValueError("mandate reference too long (" + std::to_string(core::char_count(mref)) +
                               " characters)");
    return std::move(*pdf);
}

std::optional<std::string> Store::find_pdf_path(std::string_view mref) const {
    // Lengths first, from the reference alone: deriving the levels of a long
    // reference costs time with the square of its length.
    const std::string upper = core::upper(mref);
    if (is_ascii(upper)) {
        std::size_t start = 0;
        for (auto slash = upper.find('/'); slash != std::string::npos; slash = upper.find('/', start)) {
            if (slash - start > name_max_) return std::nullopt;
            start = slash + 1;
        }
        // The PDF's lock beside it is the longest name.
        if (upper.size() - start + std::strlen(".pdf.lock") > name_max_) return std::nullopt;
        // A reference of n significant bytes lies n - 3 levels deep at least, each "/xx".
        const std::size_t significant = upper.size() - std::min(upper.find_first_not_of('\0'), upper.size());
        const std::size_t fewest_levels = significant > 3 ? significant - 3 : 0;
        if (path_.size() + 3 * fewest_levels + 1 + upper.size() + std::strlen(".pdf.lock") > max_path)
            return std::nullopt;
    }
    std::string pdf = get_pdf_path(mref, path_);
    // The PDF's lock, and the lock of a temporary copy beside it, need whole paths too.
    const std::size_t temp_size = longest_temp_name();
    if (pdf.size() + std::strlen(".lock") > max_path ||
        directory_of(pdf).size() + 1 + temp_size > max_path || temp_size > name_max_)
        return std::nullopt;
    check_inside(real_path_, pdf);
    return pdf;
}

void Store::make_pdf_directory(const std::string& pdf) const {
    const std::string dir = directory_of(pdf);
    if (!is_directory(dir)) {
        for (std::size_t i = path_.size() + 1; i <= dir.size(); ++i) {
            if (i == dir.size() || dir[i] == '/') {
                const std::string partial = dir.substr(0, i);
                if (::mkdir(partial.c_str(), 0777) == 0) continue;
                const int error = errno;
                if (error == EEXIST && is_directory(partial)) continue;
                // A dangling link out of the store is refused as every other way out is.
                if (error == EEXIST && lands_outside(real_path_, partial)) refuse_outside(pdf);
                throw os_error(error, partial);
            }
        }
    }
    check_inside(real_path_, pdf);
}

void remove_stale_temporaries(const std::string& dir) {
    DIR* entries = ::opendir(dir.c_str());
    if (!entries) return;
    const std::string host = host_name();
    while (const dirent* entry = ::readdir(entries)) {
        const pid_t writer = temp_writer(entry->d_name, host);
        // EPERM: a live process of another user.
        if (writer > 0 && ::kill(writer, 0) != 0 && errno == ESRCH) ::unlinkat(::dirfd(entries), entry->d_name, 0);
    }
    ::closedir(entries);
}

core::Bytes without_data_line(core::Bytes content) {
    const auto marker = content.rfind("%%SEPA");
    if (marker == core::Bytes::npos) return content;
    std::size_t end = marker + 6;
    while (end < content.size() && content[end] != '\r' && content[end] != '\n') ++end;
    if (end < content.size()) {
        if (content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n') ++end;
        ++end;
    }
    content.erase(marker, end - marker);
    return content;
}

void write_file_atomic(const std::string& path, std::string_view data, bool replace,
                       const std::function<void(const std::string& temp)>& prepare, bool sweep) {
    const std::string dir = directory_of(path);
    if (sweep) remove_stale_temporaries(dir);
    // A new name beside the target, created with the process's umask like any new
    // file, or with the mode of the file it replaces.
    static std::atomic<unsigned> sequence{0};
    const std::string host = host_name();
    std::optional<mode_t> mode;
    struct stat old;
    if (replace && ::stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;
    std::string temp;
    int error = EEXIST;
    for (int attempt = 0; error == EEXIST && attempt <= 101; ++attempt) {
        temp = dir + "/" + temp_name(host, sequence++, attempt);
        error = core::write_new_file(temp, data, true, mode);
    }
    if (error) throw os_error(error, path);
    if (prepare) {
        try {
            prepare(temp);
        } catch (...) {
            ::unlink(temp.c_str());
            throw;
        }
    }
    // link() refuses an existing target, so a new file never replaces another.
    const int done = replace ? ::rename(temp.c_str(), path.c_str()) : ::link(temp.c_str(), path.c_str());
    error = errno;
    if (!replace || done != 0) ::unlink(temp.c_str());
    if (done != 0) throw os_error(error, path);
    sync_directory(dir);
}

}  // namespace zelvora::sepa::mandates
