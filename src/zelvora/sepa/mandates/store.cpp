#include <zelvora/core/codec.hpp>
#include <zelvora/core/error.hpp>
#include <zelvora/core/lockfile.hpp>
#include <zelvora/core/repr.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/pdf/os_error.hpp>
#include <zelvora/sepa/mandates/store.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

// Divides the big-endian number in digits (base 256) by divisor in place; returns the remainder.
unsigned divide(std::vector<unsigned char>& digits, unsigned divisor) {
    unsigned remainder = 0;
    for (auto& digit : digits) {
        const unsigned value = remainder * 256 + digit;
        digit = static_cast<unsigned char>(value / divisor);
        remainder = value % divisor;
    }
    while (!digits.empty() && digits.front() == 0) digits.erase(digits.begin());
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

// The nearest existing directory of path, resolved, must be the store or lie inside it.
void check_inside(const std::string& store, const std::string& real_store, const std::string& path) {
    std::string dir = directory_of(path);
    while (!is_directory(dir) && dir.size() > store.size()) dir = directory_of(dir);
    const std::string real = resolved(dir);
    if (real != real_store && real.compare(0, real_store.size() + 1, real_store + "/") != 0)
        throw core::ValueError("mandate path '" + path + "' lies outside the store");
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
    while (!number.empty() && number.front() == 0) number.erase(number.begin());
    divide(number, 4095);
    std::vector<unsigned> levels;
    while (!number.empty()) levels.push_back(divide(number, 255));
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
        const auto lines = control_lines(read_file(cfg_file_));
        if (lines.empty()) throw core::IndexError("list index out of range");
        if (lines[0] != cid) throw core::ValueError("creditor id mismatch");
    }
    // Resolved once: the PDFs' resolved directories are checked against it.
    real_path_ = resolved(path_);
}

std::string Store::next_reference() const {
    core::LockFile lock(cfg_file_);
    core::LockScope scope(lock);
    auto lines = control_lines(read_file(cfg_file_));
    if (lines.size() < 3) throw core::IndexError("list index out of range");
    const std::string& counter = lines[2];
    // Digits only, as int() of the host would read them (an optional sign aside).
    std::string digits = counter;
    bool valid = !digits.empty();
    for (char c : digits) valid = valid && c >= '0' && c <= '9';
    if (!valid) throw core::ValueError("invalid literal for int() with base 10: '" + counter + "'");
    // Decimal increment on the text: the counter may exceed any machine integer.
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0)
        digits.insert(digits.begin(), '1');
    else
        ++digits[i - 1];
    const std::size_t first = digits.find_first_not_of('0');
    std::string number = first == std::string::npos ? "0" : digits.substr(first);
    if (number.size() < counter.size()) number.insert(0, counter.size() - number.size(), '0');
    lines[2] = number;
    std::string text;
    // Each line with its end, as the store first wrote the file.
    for (const auto& line : lines) text += line + "\n";
    write_file_atomic(cfg_file_, text, true);
    scope.close();
    return lines[1] + lines[2];
}

std::string Store::pdf_path(std::string_view mref) const {
    std::string pdf = get_pdf_path(mref, path_);
    check_inside(path_, real_path_, pdf);
    return pdf;
}

void Store::make_pdf_directory(const std::string& pdf) const {
    const std::string dir = directory_of(pdf);
    if (!is_directory(dir)) {
        for (std::size_t i = path_.size() + 1; i <= dir.size(); ++i) {
            if (i == dir.size() || dir[i] == '/') {
                const std::string partial = dir.substr(0, i);
                if (::mkdir(partial.c_str(), 0777) != 0 && !(errno == EEXIST && is_directory(partial)))
                    throw os_error(errno, partial);
            }
        }
    }
    check_inside(path_, real_path_, pdf);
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
                       const std::function<void(const std::string& temp)>& prepare) {
    const std::string dir = directory_of(path);
    // A new name beside the target, created with the process's umask like any new file.
    static std::atomic<unsigned> sequence{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = dir + "/.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(sequence++) + "-" +
               std::to_string(attempt);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt > 100)) throw os_error(errno, path);
    }
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw os_error(error, path);
    };
    struct stat old;
    if (replace && ::stat(path.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) fail(errno);
    for (std::size_t written = 0; written < data.size();) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        throw os_error(error, path);
    }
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
    const int error = errno;
    if (!replace || done != 0) ::unlink(temp.c_str());
    if (done != 0) throw os_error(error, path);
    sync_directory(dir);
}

}  // namespace zelvora::sepa::mandates
