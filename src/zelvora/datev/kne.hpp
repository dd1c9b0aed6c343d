// DatevKNE: collects postings and debtor and creditor core data for an
// accountant and hands them out as a KNE delivery, the data files ED00001,
// ED00002, ... with their volume file EV01.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <zelvora/datev/archive.hpp>
#include <zelvora/datev/data_file.hpp>
#include <zelvora/datev/record.hpp>
#include <zelvora/datev/settings.hpp>

namespace zelvora::datev {

class DatevKNE {
  public:
    static constexpr std::size_t max_data_files = 99999;

    // The ids are decimal integer texts (blanks around and a sign allowed),
    // kept without leading zeros. ValueError "max length of ... exceeded".
    DatevKNE(std::string_view adviserid, std::string_view advisername, std::string_view clientid,
             std::string_view dfv = {}, int kne = 4, std::string_view mediumid = "1",
             std::string_view password = {});

    const Settings& settings() const { return *settings_; }

    // Routes a record to the data file of its year, accounting number and
    // input information: a posting (it has "amount") by its booking date, to
    // accounting number 1 unless given; core data (it has "account") to the
    // current year and 189. No accounting number or 0 counts as none.
    void add(std::string_view inputinfo, std::optional<long long> accountingno, Record record);

    // The data files in the order of their creation.
    const std::vector<std::unique_ptr<DataFile>>& data_files() const { return files_; }

    // The delivery: ED00001, ED00002, ... for every data file that holds data,
    // then EV01; nothing at all without data.
    std::vector<NamedFile> as_dict() const;
    // The volume file of the data files that hold data.
    core::Bytes volume_file() const;

    // Writes the delivery into a new ZIP archive (a path ending in ".zip" in
    // any case) or into a new or empty folder. IOError "path already exists"
    // for an existing file or a folder with entries.
    void save(const std::string& path) const;

  private:
    using Key = std::tuple<long long, long long, std::string>;
    using KeyView = std::tuple<long long, long long, std::string_view>;
    DataFile& data_file(const KeyView& key);

    std::shared_ptr<const Settings> settings_;
    std::vector<std::unique_ptr<DataFile>> files_;
    std::vector<Key> keys_;  // of files_, one each
    std::map<Key, std::size_t, std::less<>> index_;
    std::size_t last_ = 0;  // the file of the last record, tried first
};

}  // namespace zelvora::datev
