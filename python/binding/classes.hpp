// The class builder: every bound class of the package is made with it.
//
//   Class<Account> cls("zelvora.sepa", "Account", "A bank account.", {.dict = true});
//   cls.init("Makes an account.")
//       .param("iban", Spec{types::str()})
//       .param("name", py::none(), Spec{types::str()})
//       .call([](Self<Account> self, std::string_view iban, std::optional<std::string> name) {
//           self.emplace(iban, name);
//       });
//   cls.method("set_bic", "Sets the BIC.")
//       .param("bic", Spec{types::str()})
//       .call([](Account& self, std::string_view bic) { self.set_bic(bic); });
//   cls.property("iban", [](const Account& a) { return a.iban(); }, "The IBAN.");
//   cls.property("name", [](const Account& a) { return a.name(); })   // read-write
//       .setter().param("name", Spec{types::str()})
//       .call([](Account& a, std::string_view name) { a.set_name(name); });
//   cls.class_method("from_text").param("text").call([](py::type cls, py::object text) {...});
//   cls.attr("default_currency", py::str("EUR"));  // read at each use: self.class_attr(...)
//   cls.method("__repr__").call([](const Account& a) { return a.repr(); });
//   cls.method("__add__").param("other").call(...);  // and __radd__: the host's reflection
//   publish(cls.type());
//
// self is added to every method, the qualified name ("Account.set_bic") is
// set, and self is taken safely: a foreign object or an instance whose
// __init__ never ran gives a TypeError. Declaring __eq__ without __hash__
// makes instances unhashable, as in a Python class. Classes can be
// subclassed in Python. Exceptions: ExceptionClass. A private constructor:
// private_init(marker). A construction hook (a metaclass whose call sees
// every construction): construction_hook(). A class is bound once per
// process: see bound_type().
#pragma once

#include <pybind11/pybind11.h>

#include <binding/declare.hpp>
#include <binding/publication.hpp>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace zelvora::python {

struct ClassOptions {
    bool dict = false;      // instances have an attribute dictionary
    bool weakrefs = false;  // instances can be referred to weakly
};

// Receives every construction of a hooked class; construct() makes a new
// instance the ordinary way, with the same arguments.
using ConstructionHook = std::function<py::object(py::handle cls, py::tuple args, py::dict kwargs,
                                                  const std::function<py::object()>& construct)>;

class ClassBuilder;

// A property just published read-only; setter() makes it read-write.
class Property {
  public:
    // The setter's declaration: self, then one parameter for the value,
    // checked like any declared argument.
    Declared<1> setter();

  private:
    friend class ClassBuilder;
    Property(std::shared_ptr<struct ClassState> state, std::string name, std::string doc,
             py::object fget)
        : state_(std::move(state)),
          name_(std::move(name)),
          doc_(std::move(doc)),
          getter_(std::move(fget)) {}
    std::shared_ptr<struct ClassState> state_;
    std::string name_, doc_;
    py::object getter_;
};

struct ClassState {
    py::object type;       // where members are set
    py::object published;  // what callers see: the type, or its hooked class
    std::string module, name;
    ClassInfo* info = nullptr;  // null for an exception class
    bool hash_declared = false;
    void set(const std::string& member, py::object value);
};

class ClassBuilder {
  public:
    // The class callers see: publish this one.
    py::object type() const { return state_->published; }

    // __init__(self, ...): the implementation takes Self<T> first.
    Declared<1> init(std::string doc = {});
    // An __init__ that refuses, before anything else, a call whose first
    // argument is not marker itself (identity) with the RuntimeError "class
    // <name> cannot be instantiated directly"; the marker is not passed on.
    Declared<1> private_init(py::object marker, std::string doc = {});
    // A method (self first); dunder names make operators, comparisons,
    // __hash__, __len__, __iter__, __bool__, __enter__, __exit__, __repr__...
    Declared<1> method(std::string name, std::string doc = {});
    // A class method: the implementation takes the calling class first.
    Declared<1> class_method(std::string name, std::string doc = {});
    Declared<0> static_method(std::string name, std::string doc = {});
    // A read-only property over getter(self).
    template <class Getter>
    Property property(std::string name, Getter get, std::string doc = {});
    // A class attribute; callers and subclasses may replace it.
    ClassBuilder& attr(const std::string& name, py::object value);
    // Sends every construction through hook, by a metaclass of that name.
    ClassBuilder& construction_hook(const std::string& metaclass_name, ConstructionHook hook);

  protected:
    ClassBuilder(std::string module, std::string name, py::object type);
    std::shared_ptr<ClassState> state_;

  private:
    Declared<1> member(const std::string& name, const std::string& doc, const char* first,
                       std::function<py::object(py::object)> wrap);
};

template <class Getter>
Property ClassBuilder::property(std::string name, Getter get, std::string doc) {
    py::object fget =
        declare(state_->module, state_->name + "." + name, doc).param("self").call(std::move(get));
    state_->set(name, py::module_::import("builtins")
                          .attr("property")(fget, py::none(), py::none(),
                                            doc.empty() ? py::object(py::none()) : py::str(doc)));
    return Property(state_, std::move(name), std::move(doc), std::move(fget));
}

namespace detail {
// The type of a bound class whose instances hold a value of value_size
// bytes at value_offset; base is a bound base class or null.
py::object make_class_type(const std::string& module, const std::string& name,
                           const std::string& doc, const ClassOptions& options,
                           std::size_t basic_size, PyTypeObject* base);
}  // namespace detail

// A class whose instances hold a T; Base (a bound class) makes it a
// subclass, whose instances are also taken as Base& by Base's methods.
template <class T, class Base = void>
class Class : public ClassBuilder {
  public:
    Class(std::string module, std::string name, std::string doc = {}, ClassOptions options = {})
        : ClassBuilder(module, name, make_type(module, name, doc, options)) {
        state_->info = &class_info<T>();
    }

  private:
    static py::object make_type(const std::string& module, const std::string& name,
                                const std::string& doc, const ClassOptions& options) {
        ClassInfo& info = class_info<T>();
        if (info.python_type) throw py::type_error(name + " is bound twice");
        PyTypeObject* base = nullptr;
        if constexpr (!std::is_void_v<Base>) {
            static_assert(std::is_base_of_v<Base, T>);
            base = class_info<Base>().python_type;
            if (!base) throw py::type_error("the base of " + name + " is not bound yet");
            info.parent = &class_info<Base>();
            info.upcast = [](void* value) -> void* {
                return static_cast<Base*>(static_cast<T*>(value));
            };
        }
        info.name = name;
        info.value_offset = detail::value_offset(alignof(T));
        info.destroy = [](void* value) { static_cast<T*>(value)->~T(); };
        py::object type = detail::make_class_type(module, name, doc, options,
                                                  info.value_offset + sizeof(T), base);
        info.python_type = reinterpret_cast<PyTypeObject*>(type.ptr());
        return type;
    }
};

// The class bound for T, as callers see it, or a null object when T is not
// bound yet: a module body that runs again (a failed load retried) publishes
// it instead of binding T a second time.
template <class T>
py::object bound_type() {
    const ClassInfo& info = class_info<T>();
    PyObject* type =
        info.instance_type ? info.instance_type : reinterpret_cast<PyObject*>(info.python_type);
    return py::reinterpret_borrow<py::object>(type);
}

// A module loaded again (after a failed load, a reload, or removed from
// sys.modules) publishes the class built before: true when T was bound.
template <class T>
bool publish_if_bound() {
    py::object type = bound_type<T>();
    if (!type) return false;
    publish(type);
    return true;
}

// An exception class: base is the host's exception class it derives from.
// Methods take self as py::handle / py::object.
class ExceptionClass : public ClassBuilder {
  public:
    ExceptionClass(std::string module, std::string name, py::handle base, std::string doc = {});
};

}  // namespace zelvora::python
