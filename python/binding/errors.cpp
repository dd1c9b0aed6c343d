#include <binding/errors.hpp>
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
                    PyErr_SetString(it->python_class.ptr(), e.what());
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
            PyErr_SetString(standard_kind(*core_error), e.what());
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
