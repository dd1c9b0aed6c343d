// Construction of bound C++ values from a declared __init__.
#pragma once

#include <pybind11/pybind11.h>

#include <typeinfo>
#include <utility>

namespace zelvora::python {

namespace py = pybind11;

// Constructs the C++ value of self (an instance of a py::class_<T> or of a
// Python subclass of it) in place; a second call replaces the value.
template <class T, class... Args>
void construct(py::handle self, Args&&... args) {
    auto* inst = reinterpret_cast<py::detail::instance*>(self.ptr());
    auto v_h = inst->get_value_and_holder(py::detail::get_type_info(typeid(T)));
    if (v_h.holder_constructed()) {
        *static_cast<T*>(v_h.value_ptr()) = T(std::forward<Args>(args)...);
        return;
    }
    v_h.value_ptr() = new T(std::forward<Args>(args)...);
    v_h.type->init_instance(inst, nullptr);
}

}  // namespace zelvora::python
