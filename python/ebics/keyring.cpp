// EbicsKeyRing and its registry: one live ring per key file and per key
// mapping in the process, held weakly.
#include <binding/classes.hpp>
#include <binding/convert.hpp>
#include <binding/declare.hpp>
#include <binding/publication.hpp>
#include <zelvora/core/codec.hpp>
#include <zelvora/core/error.hpp>
#include <zelvora/ebics/keyring/key_file.hpp>
#include <zelvora/ebics/keyring/key_ring.hpp>

#include <mutex>
#include <optional>

#include "ebics.hpp"

namespace zelvora::python::ebics {

namespace keyring = zelvora::ebics::keyring;

namespace {

struct RingRef {
    std::shared_ptr<keyring::KeyRing> ring;
    py::object mapping;  // the caller's mapping, for a mapping-backed ring
};

py::object& registry() {
    static auto* map = new py::object(py::module_::import("weakref").attr("WeakValueDictionary")());
    return *map;
}

py::object mapping_type() { return py::module_::import("collections.abc").attr("Mapping"); }

nlohmann::json to_json(py::handle value, int depth = 0) {
    // A mapping nested this deep (or one that contains itself) holds no keys.
    if (depth > 500) throw py::value_error("key mapping nested too deeply");
    if (value.is_none()) return nullptr;
    if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
    if (PyLong_Check(value.ptr())) return value.cast<long long>();
    if (PyFloat_Check(value.ptr())) return value.cast<double>();
    if (PyUnicode_Check(value.ptr())) return text(value);
    if (PyBytes_Check(value.ptr())) return core::bytes2string(bytes(value));
    if (py::isinstance(value, mapping_type())) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, item] : owned_items(value)) {
            if (!PyUnicode_Check(key.ptr()))
                throw py::type_error("key set names and key type letters must be text");
            out[text(key)] = to_json(item, depth + 1);
        }
        return out;
    }
    if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
        nlohmann::json out = nlohmann::json::array();
        for (auto item : value) out.push_back(to_json(item, depth + 1));
        return out;
    }
    throw py::type_error("the key mapping holds a value of type " +
                         text(py::str(py::type::handle_of(value).attr("__name__"))));
}

py::object from_json(const nlohmann::json& value) {
    if (value.is_object()) {
        py::dict out;
        for (auto it = value.begin(); it != value.end(); ++it)
            out[to_str(it.key())] = from_json(it.value());
        return out;
    }
    if (value.is_array()) {
        py::list out;
        for (const auto& item : value) out.append(from_json(item));
        return out;
    }
    if (value.is_string()) return to_str(value.get_ref<const std::string&>());
    if (value.is_boolean()) return py::bool_(value.get<bool>());
    if (value.is_number_integer()) return py::int_(value.get<long long>());
    if (value.is_number()) return py::float_(value.get<double>());
    return py::none();
}

// The caller's mapping, changed in place.
class PythonMapping : public keyring::MappingStore {
  public:
    explicit PythonMapping(py::object mapping) : mapping_(std::move(mapping)) {}
    nlohmann::json load() override {
        py::gil_scoped_acquire gil;
        return to_json(mapping_);
    }
    void store(const nlohmann::json& keys) override {
        py::gil_scoped_acquire gil;
        py::object fresh = from_json(keys);
        mapping_.attr("clear")();
        mapping_.attr("update")(fresh);
    }
    // An operation runs with the GIL held, and in its turn: the GIL alone
    // lets another thread in whenever the mapping's own code runs (items(),
    // an isinstance check). The turn is waited for without the GIL, so no
    // thread waits for it while holding what its holder needs.
    void locked(const std::function<void()>& operation) override {
        std::unique_lock turn(turn_, std::defer_lock);
        {
            std::optional<py::gil_scoped_release> unheld;
            if (PyGILState_Check()) unheld.emplace();
            turn.lock();
        }
        py::gil_scoped_acquire gil;
        operation();
    }

  private:
    py::object mapping_;
    // Taken again by the thread that has it: a mapping's own code may use
    // the ring.
    std::recursive_mutex turn_;
};

// The live ring registered under a key, if any.
py::object registered(py::handle key) { return registry().attr("get")(key); }

py::object registry_key(py::handle keys) {
    if (PyUnicode_Check(keys.ptr())) return to_str(keyring::absolute_path(path(keys)));
    py::object id = py::int_(reinterpret_cast<std::uintptr_t>(keys.ptr()));
    py::object ring = registered(id);
    if (ring.is_none()) return id;
    const RingRef* ref = value_if<RingRef>(ring);
    if (!ref || !ref->mapping.is(keys)) return py::none();
    return id;
}

py::object argument_check() {
    using namespace types;
    static auto* check = new py::object(
        declare(module_name, "EbicsKeyRing")
            .param("keys", Spec{str(), mapping_type()})
            .param("passphrase", py::none(), Spec{str()})
            .call([](py::object keys, py::object passphrase) {
                return py::make_tuple(keys, passphrase);
            }));
    return *check;
}

std::optional<std::string> passphrase_of(py::handle passphrase) {
    if (passphrase.is_none()) return std::nullopt;
    return text(passphrase);
}

}  // namespace

keyring::KeySet keyset_of(py::handle mapping) {
    keyring::KeySet out;
    for (const auto& [letter, key] : owned_items(mapping)) {
        if (!PyUnicode_Check(letter.ptr())) throw py::type_error("key type letters must be text");
        out.emplace_back(text(letter), key_of(key));
    }
    return out;
}

py::dict keyset_object(const keyring::KeySet& keys) {
    py::dict out;
    for (const auto& [letter, key] : keys) out[to_str(letter)] = key_object(key);
    return out;
}

std::shared_ptr<keyring::KeyRing> keyring_of(py::handle obj) {
    const RingRef* ref = value_if<RingRef>(obj);
    return ref ? ref->ring : nullptr;
}

void bind_keyring(py::module_&) {
    using namespace types;
    if (publish_if_bound<RingRef>()) return;
    Class<RingRef> cls(module_name, "EbicsKeyRing",
                       "EBICS key ring representation\n\n"
                       "Holds sets of private user keys and/or public bank keys. Private keys\n"
                       "are stored AES-encrypted under the passphrase given to the key ring\n"
                       "(the key derived by PBKDF2). There is one instance for each key file\n"
                       "on disk and for each key mapping.",
                       {.weakrefs = true});
    cls.construction_hook("KeyRingSingleton", [](py::handle, py::tuple args, py::dict kwargs,
                                                 const std::function<py::object()>& construct) {
        py::tuple checked = argument_check()(*args, **kwargs);
        py::object keys = checked[0], passphrase = checked[1];
        py::object key = registry_key(keys);
        if (!key.is_none()) {
            py::object ring = registered(key);
            if (!ring.is_none()) {
                auto pass = passphrase_of(passphrase);
                if (pass && !pass->empty()) {
                    zelvora::ebics::crypto::Pbkdf2 given(*pass, true);
                    const auto ours = without_gil(
                        [held = value_if<RingRef>(ring)->ring] { return held->pbkdf(); });
                    if (!ours || !(given == *ours))
                        throw core::RuntimeError("passphrase mismatch with another instance");
                }
                return ring;
            }
        }
        return construct();
    });
    cls.init()
        .param("keys", Spec{str(), mapping_type()})
        .param("passphrase", py::none(), Spec{str()})
        .call([](Self<RingRef> self, py::object keys, py::object passphrase) {
            auto pass = passphrase_of(passphrase);
            auto view = pass ? std::optional<std::string_view>(*pass) : std::nullopt;
            RingRef ref;
            if (PyUnicode_Check(keys.ptr())) {
                ref.ring = std::make_shared<keyring::KeyRing>(path(keys), view);
            } else {
                ref.mapping = keys;
                ref.ring = std::make_shared<keyring::KeyRing>(
                    std::make_shared<PythonMapping>(keys), view);
            }
            RingRef& made = self.emplace(std::move(ref));
            if (made.ring->keyfile()) registry()[to_str(*made.ring->keyfile())] = self.object();
            if (made.mapping)
                registry()[py::int_(reinterpret_cast<std::uintptr_t>(made.mapping.ptr()))] =
                    self.object();
        });
    cls.property(
        "keyfile", [](const RingRef& r) { return to_str_or_none(r.ring->keyfile()); },
        "The path to the key file (read-only).");
    // An order on another thread may hold the ring's lock for a while: the
    // ring is waited for without the GIL (a mapping-backed ring takes it back).
    cls.method("__getitem__")
        .param("name", Spec{str()})
        .call([](RingRef& r, std::string name) -> py::object {
            auto keyset = without_gil([ring = r.ring, &name] { return ring->get(name); });
            if (!keyset) return py::none();
            return keyset_object(*keyset);
        });
    cls.method("__setitem__")
        .param("name", Spec{str()})
        .param("keyset", Spec{mapping_type()})
        .call([](RingRef& r, std::string name, py::object keyset) {
            without_gil(
                [ring = r.ring, &name, keys = keyset_of(keyset)] { ring->set(name, keys); });
        });
    cls.method("__delitem__").param("name", Spec{str()}).call([](RingRef& r, std::string name) {
        without_gil([ring = r.ring, &name] { ring->remove(name); });
    });
    cls.method("__contains__").param("name", Spec{str()}).call([](RingRef& r, std::string name) {
        return without_gil([ring = r.ring, &name] { return ring->contains(name); });
    });
    cls.method("set_pbkdf_iterations",
               "Sets the number of PBKDF2 iterations: iterations is the minimum, duration the\n"
               "target run time in seconds of one derivation. Returns the given or the\n"
               "calculated number, whichever is higher.")
        .param("iterations", py::int_(10000), Spec{integer()})
        .param("duration", py::none(), Spec{floating()})
        .call([](RingRef& r, std::int64_t iterations, std::optional<double> duration) {
            return without_gil([ring = r.ring, iterations, duration] {
                return ring->set_pbkdf_iterations(iterations, duration);
            });
        });
    cls.property(
        "pbkdf_iterations",
        [](RingRef& r) {
            return without_gil([ring = r.ring] { return ring->pbkdf_iterations(); });
        },
        "The number of PBKDF2 iterations, initially a number that needs about 50 ms for one "
        "derivation.");
    cls.method("save",
               "Writes all keys to the file given by path, by default to the ring's own key\n"
               "file. Usually unnecessary: most changes are stored automatically.")
        .param("path", py::none(), Spec{str()})
        .call([](RingRef& r, std::optional<Path> path) {
            without_gil([ring = r.ring, &path] {
                ring->save(path, [](const core::Text& target) {
                    py::gil_scoped_acquire gil;
                    return !registered(to_str(target)).is_none();
                });
            });
        });
    cls.method("change_passphrase",
               "Changes the passphrase under which all private keys are encrypted; the key\n"
               "ring is updated and saved automatically.")
        .param("passphrase", Spec{str()})
        .call([](RingRef& r, std::string passphrase) {
            without_gil([ring = r.ring, &passphrase] { ring->change_passphrase(passphrase); });
        });
    publish(cls.type());
}

}  // namespace zelvora::python::ebics
