#include <pybind11/pybind11.h>

#include <binding/errors.hpp>
#include <binding/logging.hpp>
#include <memory>
#include <zelvora/core/log.hpp>

namespace zelvora::python {

namespace py = pybind11;

namespace {

py::object to_python(const core::LogArg& arg) {
    struct Visitor {
        py::object operator()(const std::string& s) const {
            return py::reinterpret_steal<py::object>(
                PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
        }
        py::object operator()(std::int64_t v) const { return py::int_(v); }
        py::object operator()(double v) const { return py::float_(v); }
        py::object operator()(bool v) const { return py::bool_(v); }
    };
    return std::visit(Visitor{}, arg);
}

// Logging never throws out of the sink: records are also written from
// destructors. A failure of the host's logging (a handler or filter that
// raises, an interrupt) is reported as unraisable and the program goes on; an
// error already pending when the record comes is kept for its caller.
void report(const char* what);

template <class F>
auto guarded(const char* what, F&& f) -> decltype(f()) {
    py::gil_scoped_acquire gil;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    decltype(f()) result{};
    try {
        result = f();
    } catch (py::error_already_set& e) {
        e.restore();
        report(what);
    } catch (const std::exception& e) {
        set_error(PyExc_RuntimeError, message_of(e));
        report(what);
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown error");
        report(what);
    }
    PyErr_Restore(type, value, traceback);
    return result;
}

void report(const char* what) {
    auto context = py::reinterpret_steal<py::object>(PyUnicode_FromString(what));
    PyErr_WriteUnraisable(context.ptr());
}

class PythonLogSink : public core::LogSink {
  public:
    bool is_enabled_for(const std::string& logger, core::LogLevel level) override {
        return guarded("zelvora log bridge", [&] {
            return get_logger(logger).attr("isEnabledFor")(static_cast<int>(level)).cast<bool>();
        });
    }

    void emit(const core::LogRecord& record) override {
        guarded("zelvora log bridge", [&] {
            send(record);
            return true;
        });
    }

  private:
    static void send(const core::LogRecord& record) {
        py::tuple args(record.args.size() + 2);
        args[0] = py::int_(static_cast<int>(record.level));
        args[1] = py::str(record.format);
        for (std::size_t i = 0; i < record.args.size(); ++i)
            args[i + 2] = to_python(record.args[i]);
        py::dict kwargs;
        // An error record about a core exception carries that exception's
        // text the way the host prints a traceback's last line.
        if (!record.exception.empty()) {
            py::object kind = py::reinterpret_borrow<py::object>(PyExc_RuntimeError);
            kwargs["exc_info"] = py::make_tuple(kind, kind(record.exception), py::none());
        }
        get_logger(record.logger).attr("log")(*args, **kwargs);
    }

    static py::object get_logger(const std::string& name) {
        // Never destroyed: it must outlive the interpreter's own teardown.
        static auto* get = new py::object(py::module_::import("logging").attr("getLogger"));
        return (*get)(name);
    }
};

}  // namespace

void install_log_bridge() { core::set_log_sink(std::make_shared<PythonLogSink>()); }

}  // namespace zelvora::python
