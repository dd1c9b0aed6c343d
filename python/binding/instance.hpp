// Instances of bound classes: the object layout, the per-class record and
// the safe access to the C++ value (classes.hpp builds the classes).
#pragma once

#include <pybind11/pybind11.h>

#include <binding/accepts.hpp>
#include <cstddef>
#include <new>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace zelvora::python {

struct ClassInfo;

// Every instance of a bound class starts with this; the value follows at
// the class's value offset, constructed by __init__ (or by new_instance).
struct InstanceHeader {
    PyObject_HEAD PyObject* dict;  // used when the class has an attribute dictionary
    PyObject* weakrefs;            // used when the class is weakly referable
    const ClassInfo* info;         // the bound class of the value, set with it
    void* value;                   // null until constructed
};

struct ClassInfo {
    PyTypeObject* python_type = nullptr;  // the bound type (instances pass its type check)
    PyObject* instance_type = nullptr;    // the class new_instance makes (a hooked class)
    std::string name;                     // the class's name, for messages
    std::size_t value_offset = 0;
    void (*destroy)(void* value) = nullptr;
    // The bound C++ base class, and the value seen as a value of it.
    const ClassInfo* parent = nullptr;
    void* (*upcast)(void* value) = nullptr;
};

// The record of T's class in this extension; its python_type is null until
// the class is built.
template <class T>
ClassInfo& class_info() {
    static ClassInfo info;
    return info;
}

namespace detail {

constexpr std::size_t value_offset(std::size_t align) {
    return (sizeof(InstanceHeader) + align - 1) / align * align;
}

[[noreturn]] void refuse_instance(py::handle obj, const ClassInfo& info, const Arguments& a,
                                  bool uninitialised);

// The instance's value as a T, or null when it is no instance of T's class.
template <class T>
T* cast_value(InstanceHeader* h) {
    const ClassInfo& wanted = class_info<T>();
    void* value = h->value;
    for (const ClassInfo* info = h->info; info; info = info->parent) {
        if (info == &wanted) return static_cast<T*>(value);
        if (!info->upcast) break;
        value = info->upcast(value);
    }
    return nullptr;
}

template <class T>
InstanceHeader* header_of(py::handle obj) {
    const ClassInfo& info = class_info<T>();
    if (!info.python_type || !PyObject_TypeCheck(obj.ptr(), info.python_type)) return nullptr;
    return reinterpret_cast<InstanceHeader*>(obj.ptr());
}

}  // namespace detail

// The value of an instance of T's class (or of a Python subclass), checked:
// a foreign object or one whose __init__ never ran gives a TypeError.
template <class T>
T& value_of(py::handle obj, const Arguments& a) {
    InstanceHeader* h = detail::header_of<T>(obj);
    if (!h) detail::refuse_instance(obj, class_info<T>(), a, false);
    if (!h->value) detail::refuse_instance(obj, class_info<T>(), a, true);
    T* value = detail::cast_value<T>(h);
    if (!value) detail::refuse_instance(obj, class_info<T>(), a, false);
    return *value;
}

// The value of obj when it is an initialised instance of T's class, else
// null: for operators that return NotImplemented for other operands.
template <class T>
T* value_if(py::handle obj) {
    InstanceHeader* h = detail::header_of<T>(obj);
    return h && h->value ? detail::cast_value<T>(h) : nullptr;
}

// self of a method or constructor: the instance, whose value may not be
// constructed yet (in __init__). Reading the value checks that it is.
template <class T>
class Self {
  public:
    Self(py::handle obj, InstanceHeader* header, const Arguments& a)
        : obj_(obj), header_(header), args_(&a) {}

    py::handle object() const { return obj_; }
    bool ready() const { return header_->value != nullptr; }
    T& value() const { return value_of<T>(obj_, *args_); }
    T* operator->() const { return &value(); }
    T& operator*() const { return value(); }

    // Constructs the value (in __init__); a second call replaces it.
    template <class... A>
    T& emplace(A&&... args) {
        T fresh(std::forward<A>(args)...);
        if (header_->value) {
            void* old = std::exchange(header_->value, nullptr);
            header_->info->destroy(old);
        }
        const ClassInfo& info = class_info<T>();
        void* place = reinterpret_cast<char*>(header_) + info.value_offset;
        header_->value = new (place) T(std::move(fresh));
        header_->info = &info;
        return *static_cast<T*>(header_->value);
    }

    // A class attribute read through the instance's own class, so that a
    // subclass's override and a caller's reassignment count.
    py::object class_attr(const char* name) const { return py::type::handle_of(obj_).attr(name); }

  private:
    py::handle obj_;
    InstanceHeader* header_;
    const Arguments* args_;
};

namespace detail {
template <class T, class V>
py::object place_instance(V&& value) {
    const ClassInfo& info = class_info<T>();
    PyObject* type =
        info.instance_type ? info.instance_type : reinterpret_cast<PyObject*>(info.python_type);
    if (!type) throw py::type_error("class of the value is not bound");
    auto* tp = reinterpret_cast<PyTypeObject*>(type);
    PyObject* obj = tp->tp_alloc(tp, 0);
    if (!obj) throw py::error_already_set();
    auto result = py::reinterpret_steal<py::object>(obj);
    auto* h = reinterpret_cast<InstanceHeader*>(obj);
    h->info = &info;
    h->value = new (reinterpret_cast<char*>(obj) + info.value_offset) T(std::forward<V>(value));
    return result;
}
}  // namespace detail

// A new instance of T's class holding a copy of value, or value itself
// moved in.
template <class T>
py::object new_instance(const T& value) {
    return detail::place_instance<T>(value);
}
template <class T, std::enable_if_t<!std::is_reference_v<T>, int> = 0>
py::object new_instance(T&& value) {
    return detail::place_instance<T>(std::move(value));
}

}  // namespace zelvora::python
