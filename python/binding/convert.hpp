// Conversions between core values and host values.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <zelvora/core/bigint.hpp>
#include <zelvora/core/time.hpp>
#include <zelvora/core/types.hpp>

namespace zelvora::python {

namespace py = pybind11;

// UTF-8 text of a str (TypeError for anything else).
core::Text text(py::handle value);
// The same without a copy: valid while the str lives.
std::string_view text_view(py::handle value);
// Raw octets of a bytes object (TypeError for anything else).
core::Bytes bytes(py::handle value);

py::str to_str(std::string_view utf8);
py::bytes to_bytes(std::string_view octets);
// None for an empty optional text.
py::object to_str_or_none(const std::optional<core::Text>& utf8);

// The host's bool(value); the error of its __bool__ or __len__ passes on.
bool truth(py::handle value);

// A mapping's entries as owned pairs, taken before any of them is converted:
// a key's or value's own code may change or clear the mapping.
std::vector<std::pair<py::object, py::object>> owned_items(py::handle mapping);

// A file-system path (str, or bytes where accepted). The system reads it up
// to its first NUL, so a path holding one would name another file: refused as
// the host's open() refuses it, ValueError "embedded null byte".
struct Path : std::string {
    explicit Path(std::string path) : std::string(std::move(path)) {}
};
Path path(py::handle value);

// Host integers of any size.
core::BigInt big_int(py::handle value);
py::int_ to_int(const core::BigInt& value);

// datetime.date / datetime.datetime (without time zone), and back.
py::object to_date(const core::Date& date);
py::object to_datetime(const core::DateTime& value);
py::object to_date_value(const core::DateValue& value);  // None, date or datetime
core::Date date(py::handle value);                       // a datetime gives its date
core::DateTime datetime(py::handle value);
// Whether value is a datetime.datetime (of a subclass too).
bool is_datetime(py::handle value);

}  // namespace zelvora::python
