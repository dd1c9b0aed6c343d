#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <zelvora/core/bigint.hpp>
#include <zelvora/core/error.hpp>
#include <zelvora/core/new_file.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/datev/fields.hpp>
#include <zelvora/datev/kne.hpp>

namespace zelvora::datev {

namespace {

core::Text id_text(std::string_view text) { return core::parse_int(text).to_string(); }

void check_length(const core::Text& value, std::size_t limit, const char* name) {
    if (core::char_count(value) > limit)
        throw core::ValueError(std::string("max length of ") + name + " exceeded");
}

long long current_year() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

core::Bytes five_digits(std::size_t n) { return zero_filled(std::to_string(n), 5); }

void ddmmyy(core::Bytes& out, const std::optional<core::Date>& date) {
    if (!date) {
        out += "000000";
        return;
    }
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d%02d%02d", date->day, date->month, date->year % 100);
    out += buffer;
}

core::Bytes volume_record(const Settings& s, const DataFile& file, std::size_t number) {
    const bool core_data = file.is_core_data();
    const char kne = std::to_string(s.kne)[0];
    core::Bytes out = "V";
    out += five_digits(number);
    out += core_data ? "13" : "11";
    out += blank_padded(s.dfv, 2);
    out += zero_filled(s.adviserid, 7);
    out += zero_filled(s.clientid, 5);
    out += zero_filled(std::to_string(file.accountingno()), 4);
    out += zero_filled(std::to_string(file.year()), 2);
    if (core_data) {
        out += std::string(16, ' ');
    } else {
        out += "0000";
        ddmmyy(out, file.date_min());
        ddmmyy(out, file.date_max());
    }
    out += "001";
    out += blank_padded(s.password, 4);
    out += five_digits(file.length());
    out += "001 11,";
    out += kne;
    out += ',';
    out += kne;
    out += ",----";
    out += std::string(57, ' ');
    return out;
}

core::IOError os_error(int errnum, const std::string& filename) {
    return core::IOError("[Errno " + std::to_string(errnum) + "] " + std::strerror(errnum) + ": '" +
                         filename + "'");
}

// The file written whole under a temporary name beside path, then moved
// into place without replacing anything: a failure leaves path as it was.
void write_file_in_one_step(const std::string& path, const core::Bytes& content) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    static std::atomic<unsigned> sequence{0};
    std::string temp;
    int error = EEXIST;
    for (int attempt = 0; error == EEXIST && attempt < 100; ++attempt) {
        temp = dir + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(sequence++);
        error = core::write_new_file(temp, content, true);
    }
    if (error) throw os_error(error, path);
    error = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0
                ? 0
                : errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system that cannot rename without replacing: link() never
        // replaces either.
        error = ::link(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
        ::unlink(temp.c_str());
    } else if (error) {
        ::unlink(temp.c_str());
    }
    if (error) throw os_error(error, path);
}

}  // namespace

DatevKNE::DatevKNE(std::string_view adviserid, std::string_view advisername,
                   std::string_view clientid, std::string_view dfv, int kne,
                   std::string_view mediumid, std::string_view password) {
    auto s = std::make_shared<Settings>();
    s->adviserid = id_text(adviserid);
    check_length(s->adviserid, 7, "adviserid");
    s->advisername = core::Text(advisername);
    check_length(s->advisername, 9, "advisername");
    s->clientid = id_text(clientid);
    check_length(s->clientid, 5, "clientid");
    s->dfv = strip(dfv);
    check_length(s->dfv, 2, "dfv");
    if (kne < 4 || kne > 8) throw core::ValueError("invalid kne");
    s->kne = kne;
    s->mediumid = id_text(mediumid);
    check_length(s->mediumid, 3, "mediumid");
    s->password = strip(password);
    check_length(s->password, 4, "password");
    settings_ = std::move(s);
}

DataFile& DatevKNE::data_file(const KeyView& key) {
    if (last_ < keys_.size() && keys_[last_] == key) return *files_[last_];
    auto it = index_.find(key);
    if (it == index_.end()) {
        if (files_.size() >= max_data_files)
            throw core::RuntimeError("max number of data files exceeded");
        auto file = std::make_unique<DataFile>(settings_, std::get<0>(key), std::get<1>(key),
                                               std::get<2>(key));
        Key stored(std::get<0>(key), std::get<1>(key), std::get<2>(key));
        it = index_.emplace(stored, files_.size()).first;
        keys_.push_back(std::move(stored));
        files_.push_back(std::move(file));
    }
    last_ = it->second;
    return *files_[last_];
}

void DatevKNE::add(std::string_view inputinfo, std::optional<long long> accountingno,
                   Record record) {
    if (accountingno == 0) accountingno.reset();
    long long year;
    if (find(record, "amount")) {
        if (!accountingno) accountingno = 1;
        Value* date = nullptr;
        for (auto& f : record)
            if (f.name == "date") {
                date = &f.value;
                break;
            }
        if (!date) throw core::KeyError("date");
        if (auto* text = std::get_if<core::Text>(date)) *date = parse_booking_date(*text);
        if (auto* d = std::get_if<core::Date>(date))
            year = d->year;
        else if (auto* dt = std::get_if<core::DateTime>(date))
            year = dt->date.year;
        else
            throw core::TypeError("date must be text, a date or a date-time");
    } else if (find(record, "account")) {
        if (!accountingno) accountingno = DataFile::core_data_accountingno;
        year = current_year();
    } else {
        throw core::ValueError("unrecognized data record");
    }
    data_file(KeyView(year, *accountingno, inputinfo)).add(record);
}

core::Bytes DatevKNE::volume_file() const {
    const Settings& s = *settings_;
    core::Bytes records;
    std::size_t number = 0;
    for (const auto& file : files_)
        if (file->length() != 0) records += volume_record(s, *file, ++number);
    if (number == 0) return {};
    core::Bytes out = zero_filled(s.mediumid, 3);
    out += "   ";
    out += zero_filled(s.adviserid, 7);
    out += blank_padded(s.advisername, 9);
    out += ' ';
    out += five_digits(number);
    out += five_digits(number);
    out += std::string(95, ' ');
    return out + records;
}

std::vector<NamedFile> DatevKNE::as_dict() const {
    std::vector<NamedFile> result;
    for (const auto& file : files_) {
        if (file->length() == 0) continue;
        char name[16];
        std::snprintf(name, sizeof name, "ED%05zu", result.size() + 1);
        result.emplace_back(name, file->read());
    }
    if (!result.empty()) result.emplace_back("EV01", volume_file());
    return result;
}

namespace {

bool is_directory_with_entries(const std::string& path) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), closedir);
    if (!dir) return false;
    while (dirent* entry = readdir(dir.get()))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            return true;
    return false;
}

}  // namespace

void DatevKNE::save(const std::string& path) const {
    struct stat info {};
    bool exists = ::stat(path.c_str(), &info) == 0;
    if (exists &&
        (S_ISREG(info.st_mode) || (S_ISDIR(info.st_mode) && is_directory_with_entries(path))))
        throw core::IOError("path already exists");

    auto files = as_dict();
    auto lower = core::lower(path);
    if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".zip") == 0) {
        // What was there is a directory without entries: no archive there.
        if (exists && S_ISDIR(info.st_mode)) throw os_error(EISDIR, path);
        write_file_in_one_step(path, zip_archive(files));
        return;
    }
    if (!exists && ::mkdir(path.c_str(), 0777) != 0) throw os_error(errno, path);
    const std::string folder = path.empty() || path.back() == '/' ? path : path + "/";
    // A delivery is whole or not at all: on failure, what this call wrote goes
    // again, and so does the folder it created.
    std::vector<std::string> written;
    try {
        for (const auto& [name, content] : files) {
            if (int error = core::write_new_file(folder + name, content))
                throw os_error(error, folder + name);
            written.push_back(folder + name);
        }
    } catch (...) {
        for (const auto& file : written) ::unlink(file.c_str());
        if (!exists) ::rmdir(path.c_str());
        throw;
    }
}

}  // namespace zelvora::datev
