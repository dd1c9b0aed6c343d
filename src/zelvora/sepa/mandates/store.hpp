// The disk side of a creditor's mandate store: one directory with the control
// file ".sepa" (creditor identifier, reference prefix, counter) and one PDF per
// mandate in sub-directories derived from its reference.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <zelvora/core/types.hpp>

namespace zelvora::sepa::mandates {

// The PDF of a reference below base: levels of two hex digits from the upper-cased
// reference's bytes (an integer of any size) divided by 4095, in base 255, most
// significant first; then the upper-cased reference and ".pdf". Touches nothing.
// UnicodeError for a character outside ASCII after upper-casing. References that
// would leave base ("..", a leading "/", "\", NUL) are refused with ValueError
// "invalid mandate reference %r".
std::string get_pdf_path(std::string_view mref, const std::string& base);

class Store {
  public:
    // Opens the store at path for the creditor identifier cid, creating the
    // directory and its control file when nothing exists there. ValueError
    // "missing creditor-id for account", "Invalid path "%s"", "creditor id
    // mismatch"; IndexError for an empty control file; IOError from the disk.
    Store(std::string_view path, std::string_view cid);

    // The absolute, normalised store directory and its control file.
    const std::string& path() const noexcept { return path_; }
    const std::string& cfg_file() const noexcept { return cfg_file_; }

    // Takes the next reference: prefix and counter (read as the host's int()
    // reads it) raised by one, zero-filled to the stored width. The control file is rewritten whole under its lock
    // (temporary file, synced, renamed over it).
    std::string next_reference() const;

    // get_pdf_path below this store, checked to land inside the store with
    // every link resolved, its last component's too (ValueError "mandate path
    // '%s' lies outside the store"). ValueError "mandate reference too long
    // (%d characters)" when a name or path the store makes for the mandate (its
    // PDF, the PDF's lock, a temporary file and its lock beside it) would
    // exceed the file system's limits; that is known before any path is derived.
    std::string pdf_path(std::string_view mref) const;
    // The same, nothing for a reference too long for the store.
    std::optional<std::string> find_pdf_path(std::string_view mref) const;

    // Creates the missing directories of a mandate PDF (tolerating another
    // process creating them meanwhile), checked again after resolution. A
    // dangling link out of the store in their place is refused as leading
    // outside; anything else in their place fails with EEXIST.
    void make_pdf_directory(const std::string& pdf) const;

  private:
    std::string path_;
    std::string cfg_file_;
    std::string real_path_;
    std::size_t name_max_ = 255;
};

// The stored PDF without its data line: the last "%%SEPA" and the rest of its
// line (CR LF, LF or CR) removed; bytes without the marker come back unchanged.
core::Bytes without_data_line(core::Bytes content);

// Writes data to path through a temporary file in the same directory, synced and
// renamed into place. With replace false an existing file is never replaced
// (IOError EEXIST); with replace true an existing file's mode is kept.
// prepare, when given, works on the written temporary file before it moves
// into place; its error leaves the target untouched. The temporary name holds
// the host and the process; with sweep, this host's temporary files in that
// directory whose process has ended (left by a crash) are removed first.
void write_file_atomic(const std::string& path, std::string_view data, bool replace,
                       const std::function<void(const std::string& temp)>& prepare = {}, bool sweep = true);

// Removes this host's temporary files in dir whose writing process has ended:
// what a writer killed in the middle of its work left there. A live writer's
// files, and another host's (whose processes cannot be asked), stay. Takes no lock.
void remove_stale_temporaries(const std::string& dir);

// Whether anything (file, directory, link) exists at path.
bool path_exists(const std::string& path);
bool is_regular_file(const std::string& path);

// The host's os.path.abspath: absolute against the current directory, normalised.
std::string absolute_path(std::string_view path);

}  // namespace zelvora::sepa::mandates
