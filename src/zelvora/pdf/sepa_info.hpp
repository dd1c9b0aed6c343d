// The mandate data line of a mandate PDF: "%%SEPA " and the Base64 text of
// the mandate record's JSON, on a line of its own directly before
// "startxref". The line follows everything a byte offset in the file points
// to, so it can grow, shrink or be inserted without touching the rest.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <zelvora/core/types.hpp>

namespace zelvora::pdf {

// The record (a JSON object), keys kept in the order they were added.
using SepaInfo = nlohmann::ordered_json;

// An integer beyond 64 bits, which the JSON library would hold as a double,
// as its decimal text in a binary value of a subtype of its own: read and
// written back exactly, as the host's JSON reader and writer keep it.
SepaInfo big_integer(std::string_view digits);
// The decimal text of such a value, else nothing.
std::optional<std::string_view> big_integer_text(const SepaInfo& value);

// The record's JSON text as the host's JSON writer gives it by default:
// one line, ", " and ": " as separators, everything outside printable ASCII
// escaped as \uXXXX. UnicodeError for text that is not UTF-8.
std::string sepa_info_json(const SepaInfo& data);

// The Base64 text of sepa_info_json: the payload of the data line.
core::Text encode_sepa_info(const SepaInfo& data);

// The record in the data line of the PDF at path, an empty object when it
// has none, read under the file's LockFile. Errors: ValueError "file does
// not exist", RuntimeError "could not acquire lock", IOError when the file
// cannot be opened for reading and writing, RuntimeError "no valid pdf file"
// when the last 64 KiB hold no "%%EOF", or neither a data line nor a
// "startxref" line; the errors of decoding the payload (Base64, ASCII,
// JSON; RuntimeError for a record nested deeper than 500 levels) come after
// the lock is released. NaN, Infinity and -Infinity, as the writer writes
// them, and integers of any size read back as the host's JSON reader reads
// them; so is anything after the record, a NUL among it, refused (ValueError
// "Extra data: line %d column %d (char %d)").
SepaInfo get_sepa_info(const std::string& path);
// The same with the document title (empty when the PDF has none).
std::pair<SepaInfo, core::Text> get_sepa_info_with_title(const std::string& path);

// Reads the record, lets change alter it and writes it back, all under one
// hold of the file's lock, so two updates cannot lose each other's changes.
// Fails like get_sepa_info and set_sepa_info; an error from change writes nothing.
void update_sepa_info(const std::string& path, const std::function<void(SepaInfo&)>& change);

// Replaces the payload of the data line in place, or inserts the line before
// the last "startxref" with the file's own line ending. A null data only
// reads, as a missing record does. Fails like get_sepa_info, before anything
// is written.
void set_sepa_info(const std::string& path, const SepaInfo& data);

}  // namespace zelvora::pdf
