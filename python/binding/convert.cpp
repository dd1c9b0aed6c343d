#include <binding/convert.hpp>

#include <datetime.h>  // after Python.h

namespace zelvora::python {

namespace {

void ensure_datetime_api() {
    if (!PyDateTimeAPI) {
        PyDateTime_IMPORT;
        if (!PyDateTimeAPI) throw py::error_already_set();
    }
}

}  // namespace

std::string_view text_view(py::handle value) {
    if (!PyUnicode_Check(value.ptr())) throw py::type_error("expected str");
    Py_ssize_t size;
    const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (!data) throw py::error_already_set();
    return std::string_view(data, static_cast<std::size_t>(size));
}

core::Text text(py::handle value) { return core::Text(text_view(value)); }

core::Bytes bytes(py::handle value) {
    if (!PyBytes_Check(value.ptr())) throw py::type_error("expected bytes");
    return core::Bytes(PyBytes_AS_STRING(value.ptr()),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(value.ptr())));
}

bool truth(py::handle value) {
    int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

std::vector<std::pair<py::object, py::object>> owned_items(py::handle mapping) {
    auto items = py::reinterpret_steal<py::list>(PyMapping_Items(mapping.ptr()));
    if (!items) throw py::error_already_set();
    std::vector<std::pair<py::object, py::object>> out;
    out.reserve(items.size());
    for (auto item : items) {
        // items() of a mapping of the caller's may give anything.
        if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 2)
            throw py::type_error("items of a mapping must be (key, value) pairs");
        out.emplace_back(py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(item.ptr(), 0)),
                         py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(item.ptr(), 1)));
    }
    return out;
}

Path path(py::handle value) {
    Path out(PyBytes_Check(value.ptr()) ? bytes(value) : std::string(text_view(value)));
    if (out.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    return out;
}

py::str to_str(std::string_view utf8) {
    PyObject* s = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr);
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

py::bytes to_bytes(std::string_view octets) { return py::bytes(octets.data(), octets.size()); }

py::object to_str_or_none(const std::optional<core::Text>& utf8) {
    if (!utf8) return py::none();
    return to_str(*utf8);
}

core::BigInt big_int(py::handle value) {
    if (!PyLong_Check(value.ptr())) throw py::type_error("expected int");
    // Hexadecimal text is exact for any size.
    py::str hex = py::module_::import("builtins").attr("format")(value, "x");
    return core::BigInt::from_string(text(hex), 16);
}

py::int_ to_int(const core::BigInt& value) {
    std::string hex = value.to_string(16);
    PyObject* n = PyLong_FromString(hex.c_str(), nullptr, 16);
    if (!n) throw py::error_already_set();
    return py::reinterpret_steal<py::int_>(n);
}

py::object to_date(const core::Date& d) {
    ensure_datetime_api();
    PyObject* o = PyDate_FromDate(d.year, d.month, d.day);
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

py::object to_datetime(const core::DateTime& v) {
    ensure_datetime_api();
    PyObject* o = PyDateTime_FromDateAndTime(v.date.year, v.date.month, v.date.day, v.hour,
                                             v.minute, v.second, 0);
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

py::object to_date_value(const core::DateValue& value) {
    if (auto* d = std::get_if<core::Date>(&value)) return to_date(*d);
    if (auto* dt = std::get_if<core::DateTime>(&value)) return to_datetime(*dt);
    return py::none();
}

core::Date date(py::handle value) {
    ensure_datetime_api();
    if (!PyDate_Check(value.ptr())) throw py::type_error("expected date");
    return core::Date{PyDateTime_GET_YEAR(value.ptr()), PyDateTime_GET_MONTH(value.ptr()),
                      PyDateTime_GET_DAY(value.ptr())};
}

bool is_datetime(py::handle value) {
    ensure_datetime_api();
    return PyDateTime_Check(value.ptr());
}

core::DateTime datetime(py::handle value) {
    ensure_datetime_api();
    core::DateTime out{date(value)};
    if (PyDateTime_Check(value.ptr())) {
        out.hour = PyDateTime_DATE_GET_HOUR(value.ptr());
        out.minute = PyDateTime_DATE_GET_MINUTE(value.ptr());
        out.second = PyDateTime_DATE_GET_SECOND(value.ptr());
    }
    return out;
}

}  // namespace zelvora::python
