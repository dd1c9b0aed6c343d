#include <binding/errors.hpp>
#include <string_view>
#include <utility>
#include <vector>
#include <zelvora/core/error.hpp>

namespace zelvora::python {

namespace {

struct Registration {
    std::function<bool(const std::exception&)> matches;
    py::object python_class;
    std::function<void(const std::exception&)> raise;  // sets the error itself when given
};

std::vector<Registration>& registrations() {
    static auto* list = new std::vector<Registration>();  // lives as long as the interpreter
    return *list;
}

PyObject* standard_kind(const core::Error& e) {
    // Most derived kinds first.
    if (dynamic_cast<const core::UnicodeError*>(&e)) return PyExc_ValueError;
    if (dynamic_cast<const core::ValueError*>(&e)) return PyExc_ValueError;
    if (dynamic_cast<const core::TypeError*>(&e)) return PyExc_TypeError;
    if (dynamic_cast<const core::KeyError*>(&e)) return PyExc_KeyError;
    if (dynamic_cast<const core::IndexError*>(&e)) return PyExc_IndexError;
    if (dynamic_cast<const core::LookupError*>(&e)) return PyExc_LookupError;
    if (dynamic_cast<const core::AttributeError*>(&e)) return PyExc_AttributeError;
    if (dynamic_cast<const core::IOError*>(&e)) return PyExc_OSError;
    if (dynamic_cast<const core::NotImplementedError*>(&e)) return PyExc_NotImplementedError;
    return PyExc_RuntimeError;
}

}  // namespace

std::string_view message_of(const std::exception& e) {
    if (const auto* core_error = dynamic_cast<const core::Error*>(&e)) return core_error->message();
    return e.what();
}

void set_error(py::handle kind, std::string_view message) {
    PyObject* text =
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (!text) return;  // the decoder's own error (no memory) stands
    PyErr_SetObject(kind.ptr(), text);
    Py_DECREF(text);
}

void raise_error(py::handle kind, std::string_view message) {
    set_error(kind, message);
    throw py::error_already_set();
}

namespace detail {
void register_error_impl(std::function<bool(const std::exception&)> matches,
                         py::handle python_class,
                         std::function<void(const std::exception&)> raise) {
    registrations().push_back(
        {std::move(matches), py::reinterpret_borrow<py::object>(python_class), std::move(raise)});
}
}  // namespace detail

void set_python_error_from_current_exception() {
    try {
        throw;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const py::builtin_exception& e) {
        e.set_error();
    } catch (const std::exception& e) {
        auto& regs = registrations();
        for (auto it = regs.rbegin(); it != regs.rend(); ++it) {
            if (it->matches(e)) {
                if (!it->raise) {
                    set_error(it->python_class, message_of(e));
                    return;
                }
                try {
                    it->raise(e);
                } catch (py::error_already_set& failed) {
                    failed.restore();
                }
                return;
            }
        }
        if (auto* core_error = dynamic_cast<const core::Error*>(&e)) {
            set_error(standard_kind(*core_error), core_error->message());
        } else if (dynamic_cast<const std::bad_alloc*>(&e)) {
            PyErr_NoMemory();
        } else {
            PyErr_SetString(PyExc_RuntimeError, e.what());
        }
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown error");
    }
}

void install_error_translation() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    py::register_exception_translator([](std::exception_ptr p) {
        if (!p) return;
        try {
            std::rethrow_exception(p);
        } catch (const core::Error&) {
            set_python_error_from_current_exception();
        }
    });
}

}  // namespace zelvora::python
