// One KNE data file while it is filled: the postings, or the debtor and
// creditor core data, of one year, accounting number and input information.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <zelvora/core/time.hpp>
#include <zelvora/core/types.hpp>
#include <zelvora/datev/record.hpp>
#include <zelvora/datev/settings.hpp>

namespace zelvora::datev {

class DataFile {
  public:
    static constexpr std::size_t block_size = 256;
    // Data bytes a block holds at most; the rest is NUL fill.
    static constexpr std::size_t block_data = 250;
    // Blocks of a rendered file at most, header and closing block included.
    static constexpr std::size_t max_length = 99999;
    static constexpr long long core_data_accountingno = 189;

    // ValueError "invalid accountingno" outside 1 to 69 and 189. Keeps the
    // first 16 characters of inputinfo.
    DataFile(std::shared_ptr<const Settings> owner, long long year, long long accountingno,
             std::string_view inputinfo = {});

    long long year() const { return year_; }
    long long accountingno() const { return accountingno_; }
    const core::Text& inputinfo() const { return inputinfo_; }
    bool is_core_data() const { return accountingno_ == core_data_accountingno; }
    // The earliest and latest booking date of the postings taken.
    const std::optional<core::Date>& date_min() const { return date_min_; }
    const std::optional<core::Date>& date_max() const { return date_max_; }
    double total() const { return total_; }

    // Blocks of the rendered file: 0 while nothing is written, else the data
    // blocks plus the header and the closing block.
    std::size_t length() const;
    // The data blocks: every one but the last is 256 bytes long.
    std::size_t block_count() const { return blocks_; }
    std::string_view block(std::size_t index) const;

    // Pads the block at index (negative: from the end) with NUL bytes to 256.
    void finalize_block(long long index = -1);
    // Appends data sets (each ends in "y" or is "z", at most 250 bytes) to the
    // last block, opening a new block where one does not fit; empty ones are
    // skipped. ValueError "invalid data set", RuntimeError "max number of
    // blocks exceeded"; the data sets before the refused one stay written.
    void write(std::initializer_list<std::string_view> data_sets);
    void write(std::span<const std::string> data_sets);

    // Takes one record: a posting, or the core data of a debtor or creditor
    // in a file of accounting number 189. A refused record changes nothing.
    void add(const Record& record);

    // The complete file: header block, data blocks, closing block. Empty for
    // a file without data. The data file stays as it was.
    core::Bytes read() const;

  private:
    void write_one(std::string_view data_set);
    void add_posting(const Value* const* values);
    void add_core_data(const Value* const* values);

    std::shared_ptr<const Settings> owner_;
    long long year_;
    long long accountingno_;
    core::Text inputinfo_;
    std::optional<core::Date> date_min_, date_max_;
    double total_ = 0.0;
    // The blocks one after the other; all but the last are 256 bytes long.
    core::Bytes data_;
    std::size_t blocks_ = 1;
};

}  // namespace zelvora::datev
