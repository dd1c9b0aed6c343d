// Translation of core errors into host errors: one place for the whole binding.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string_view>
#include <typeinfo>

namespace zelvora::python {

namespace py = pybind11;

// Sets the Python error for the exception being handled (call inside catch).
void set_python_error_from_current_exception();

// An error's message with its full length: what() ends at the first NUL of a
// text that the message quotes.
std::string_view message_of(const std::exception& e);

// Sets (raise_error: and raises) the host error of that kind with the whole
// message, which may hold NULs.
void set_error(py::handle kind, std::string_view message);
[[noreturn]] void raise_error(py::handle kind, std::string_view message);

// Maps a core error class (and its subclasses) to a Python exception class;
// checked before the standard kinds, the latest registration first.
template <class CoreError>
void register_error(py::handle python_class);

// Maps a core error class to a function that sets the Python error itself,
// for errors that carry more than a message (a return code and its text).
template <class CoreError>
void register_error_raiser(std::function<void(const CoreError&)> raise);

namespace detail {
void register_error_impl(std::function<bool(const std::exception&)> matches,
                         py::handle python_class,
                         std::function<void(const std::exception&)> raise = {});
}

template <class CoreError>
void register_error(py::handle python_class) {
    detail::register_error_impl(
        [](const std::exception& e) { return dynamic_cast<const CoreError*>(&e) != nullptr; },
        python_class);
}

template <class CoreError>
void register_error_raiser(std::function<void(const CoreError&)> raise) {
    detail::register_error_impl(
        [](const std::exception& e) { return dynamic_cast<const CoreError*>(&e) != nullptr; },
        py::handle(),
        [raise](const std::exception& e) { raise(dynamic_cast<const CoreError&>(e)); });
}

// Installs the translation for pybind11-dispatched functions as well.
void install_error_translation();

}  // namespace zelvora::python
