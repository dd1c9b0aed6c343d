// SEPATransaction, the record of one payment, and SEPATransactionList, one
// batch of a payment document.
#include <binding/classes.hpp>
#include <binding/convert.hpp>
#include <binding/publication.hpp>
#include <unordered_map>

#include "documents.hpp"
#include "sepa.hpp"

namespace zelvora::python::sepa {

namespace model = zelvora::sepa;

namespace {

// One live instance per core object: the instance's value registers it and
// its destruction (when the instance dies) removes it.
template <class Core>
struct Shared {
    explicit Shared(std::shared_ptr<Core> p) : ptr(std::move(p)) {}
    Shared(Shared&& other) noexcept = default;
    Shared& operator=(Shared&& other) noexcept = default;
    ~Shared() {
        if (ptr && registered) live().erase(ptr.get());
    }
    static std::unordered_map<const Core*, PyObject*>& live() {
        static auto* map = new std::unordered_map<const Core*, PyObject*>();
        return *map;
    }
    std::shared_ptr<Core> ptr;
    bool registered = false;
};

template <class Core>
py::object shared_object(const std::shared_ptr<Core>& core) {
    if (!core) return py::none();
    auto& live = Shared<Core>::live();
    if (auto it = live.find(core.get()); it != live.end())
        return py::reinterpret_borrow<py::object>(it->second);
    py::object made = new_instance(Shared<Core>(core));
    value_if<Shared<Core>>(made)->registered = true;
    live.emplace(core.get(), made.ptr());
    return made;
}

using TransactionRef = Shared<model::Transaction>;
using BatchRef = Shared<model::TransactionList>;
using BatchRecordsRef = Shared<const model::BatchRecords>;

// An iteration of a batch: over the live list, so that a payment added while
// it runs is yielded too.
struct BatchCursor {
    std::shared_ptr<model::TransactionList> batch;
    std::size_t next = 0;
};

// The module's private marker: only the module's own code holds it.
py::object& marker() {
    static auto* object = new py::object(py::list());
    return *object;
}

py::object& account_class() {
    static auto* cls = new py::object();
    return *cls;
}

py::tuple texts(const std::vector<core::Text>& items) {
    py::tuple out(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) out[i] = to_str(items[i]);
    return out;
}

py::object date_or_none(const std::optional<core::Date>& d) { return d ? to_date(*d) : py::none(); }

py::object classification(const model::Classification& c) {
    if (auto* text = std::get_if<core::Text>(&c)) return to_str(*text);
    if (auto* parts = std::get_if<std::array<std::optional<core::Text>, 4>>(&c))
        return py::make_tuple(to_str_or_none((*parts)[0]), to_str_or_none((*parts)[1]),
                              to_str_or_none((*parts)[2]), to_str_or_none((*parts)[3]));
    return py::none();
}

py::list records(const std::vector<std::shared_ptr<model::Transaction>>& list) {
    py::list out;
    for (const auto& r : list) out.append(transaction_object(r));
    return out;
}

// The batch iterator of a batch booking: each call starts a new pass.
void bind_batch_records() {
    Class<BatchRecordsRef> cls(module_name, "SEPATransactionBatchIterator");
    cls.property("count", [](const BatchRecordsRef& b) { return b.ptr->count; });
    cls.method("__call__").call([](const BatchRecordsRef& b) {
        return py::iter(records(b.ptr->make ? b.ptr->make()
                                            : std::vector<std::shared_ptr<model::Transaction>>{}));
    });
    static auto* keep = new py::object(cls.type());
    (void)keep;
}

void bind_record(py::module_&) {
    Class<TransactionRef> cls(
        module_name, "SEPATransaction",
        "SEPATransaction class\n\n"
        "This class cannot be instantiated directly. An instance is returned\n"
        "by the method add_transaction of a SEPA document instance or by the\n"
        "iterator of a CAMTDocument instance.\n\n"
        "If it is a batch of other transactions, the instance can be treated\n"
        "as an iterable over all underlying transactions.",
        {.weakrefs = true});
    cls.private_init(marker()).call([](Self<TransactionRef>) {
        throw py::type_error("SEPATransaction takes its fields from its creator");
    });

    using Field = std::optional<core::Text> model::Transaction::*;
    auto text_property = [&](const char* name, Field field, const char* doc) {
        cls.property(
            name, [field](const TransactionRef& t) { return to_str_or_none((*t.ptr).*field); },
            doc);
    };
    using BookingField = std::optional<core::Text> model::Booking::*;
    auto booking_text = [&](const char* name, BookingField field, const char* doc) {
        cls.property(
            name,
            [field](const TransactionRef& t) { return to_str_or_none(t.ptr->booking().*field); },
            doc);
    };
    booking_text("bank_reference", &model::Booking::bank_reference,
                 "The bank reference, used to uniquely identify a transaction.");
    text_property("iban", &model::Transaction::iban, "The IBAN of the remote account (IBAN).");
    text_property("bic", &model::Transaction::bic, "The BIC of the remote account (BIC).");
    text_property("name", &model::Transaction::name, "The name of the remote account holder.");
    text_property("country", &model::Transaction::country,
                  "The country of the remote account holder.");
    cls.property(
        "address", [](const TransactionRef& t) { return texts(t.ptr->booking().address); },
        "A tuple which holds the address of the remote account holder.");
    text_property("ultimate_name", &model::Transaction::ultimate_name,
                  "The ultimate name of the remote account (ABWA/ABWE).");
    booking_text("originator_id", &model::Booking::originator_id,
                 "The creditor or debtor id of the remote account (CRED/DEBT).");
    cls.property(
        "amount", [](const TransactionRef& t) { return amount_object(t.ptr->amount); },
        "The transaction amount of type :class:`Amount`. Debits are always signed negative.");
    cls.property(
        "purpose", [](const TransactionRef& t) { return texts(t.ptr->purpose); },
        "A tuple of the transaction purpose (SVWZ).");
    cls.property(
        "date", [](const TransactionRef& t) { return date_or_none(t.ptr->date); },
        "The booking date or appointed due date.");
    cls.property(
        "valuta", [](const TransactionRef& t) { return date_or_none(t.ptr->booking().valuta); },
        "The value date.");
    text_property("msgid", &model::Transaction::msgid, "The message id of the physical PAIN file.");
    text_property("kref", &model::Transaction::kref, "The id of the logical PAIN file (KREF).");
    text_property("eref", &model::Transaction::eref, "The end-to-end reference (EREF).");
    text_property("mref", &model::Transaction::mref, "The mandate reference (MREF).");
    text_property("purpose_code", &model::Transaction::purpose_code,
                  "The external purpose code (PURP).");
    booking_text("cheque", &model::Booking::cheque, "The cheque number.");
    booking_text("info", &model::Booking::info, "The transaction information (BOOKINGTEXT).");
    cls.property(
        "classification",
        [](const TransactionRef& t) { return classification(t.ptr->booking().classification); },
        "The transaction classification. For German banks it is a tuple in the form of "
        "(SWIFTCODE, GVC, PRIMANOTA, TEXTKEY), otherwise a plain string.");
    cls.property(
        "return_info",
        [](const TransactionRef& t) -> py::object {
            const auto& info = t.ptr->booking().return_info;
            if (!info) return py::none();
            return py::make_tuple(to_str_or_none(info->first), to_str_or_none(info->second));
        },
        "A tuple of return code and reason.");
    text_property("status", &model::Transaction::status,
                  "The transaction status. A value of INFO, PDNG or BOOK.");
    cls.property(
        "reversal",
        [](const TransactionRef& t) -> py::object {
            const auto& reversal = t.ptr->booking().reversal;
            if (!reversal) return py::none();
            return py::bool_(*reversal);
        },
        "The reversal indicator.");
    cls.property(
        "batch", [](const TransactionRef& t) { return t.ptr->booking().batch; },
        "Flag which indicates a batch transaction.");
    cls.property(
        "camt_reference",
        [](const TransactionRef& t) -> py::object {
            const auto& reference = t.ptr->booking().camt_reference;
            if (!reference) return py::none();
            return py::make_tuple(to_str_or_none(reference->first), to_str(reference->second));
        },
        "The reference to a CAMT file.");

    cls.method("get_account", "Returns an :class:`Account` instance of the remote account.")
        .call([](TransactionRef& ref) -> py::object {
            model::Transaction& t = *ref.ptr;
            if (t.account) return account_object(t.account);
            // Built through the published class, whose argument checks and
            // errors the caller meets.
            py::object id = to_str_or_none(t.iban);
            if (t.bic && !t.bic->empty()) id = py::make_tuple(id, to_str(*t.bic));
            py::object account =
                account_class()(id, to_str_or_none(t.name), to_str_or_none(t.country));
            t.account = held_account(account);
            account.attr("set_ultimate_name")(to_str_or_none(t.ultimate_name));
            return account;
        });
    cls.method("__bool__").call([](const TransactionRef&) { return true; });
    cls.method("__nonzero__").call([](const TransactionRef&) { return true; });
    cls.method("__len__").call([](const TransactionRef& t) { return t.ptr->size(); });
    cls.method("__iter__").call([](const TransactionRef& t) {
        return py::iter(records(t.ptr->records()));
    });

    // The stored fields, read-only under their own names; the four without a
    // public property first, the others share their property.
    cls.property("_id", [](const TransactionRef& t) { return to_str_or_none(t.ptr->id); });
    cls.property("_account",
                 [](const TransactionRef& t) { return account_object(t.ptr->account); });
    cls.property("_local_ultimate_name", [](const TransactionRef& t) {
        return to_str_or_none(t.ptr->local_ultimate_name);
    });
    cls.property("_SEPATransaction__iter_batch", [](const TransactionRef& t) {
        return shared_object(t.ptr->booking().iter_batch);
    });
    static constexpr const char* with_property[] = {
        "bank_reference", "iban",           "bic",           "name",           "country",
        "address",        "ultimate_name",  "originator_id", "amount",         "purpose",
        "date",           "valuta",         "msgid",         "kref",           "eref",
        "mref",           "purpose_code",   "cheque",        "status",         "reversal",
        "info",           "classification", "return_info",   "camt_reference", "batch",
    };
    for (const char* name : with_property) cls.attr(std::string("_") + name, cls.type().attr(name));
    publish(cls.type());
}

void bind_cursor() {
    Class<BatchCursor> cls(module_name, "SEPATransactionListIterator");
    cls.method("__iter__").call([](Self<BatchCursor> self) {
        return py::reinterpret_borrow<py::object>(self.object());
    });
    cls.method("__next__").call([](BatchCursor& c) {
        const auto& list = c.batch->transactions();
        if (c.next >= list.size()) throw py::stop_iteration();
        return transaction_object(list[c.next++]);
    });
    static auto* keep = new py::object(cls.type());
    (void)keep;
}

void bind_batch(py::module_&) {
    bind_cursor();
    Class<BatchRef> cls(module_name, "SEPATransactionList",
                        "The transactions of one batch of a SEPA document.", {.weakrefs = true});
    cls.init()
        .param("kref")
        .param("due_date", Spec{types::date()})
        .param("modality")
        .call([](Self<BatchRef> self, py::object kref, core::Date due_date, py::object modality) {
            self.emplace(std::make_shared<model::TransactionList>(
                core::Text(text_view(kref)), due_date, core::Text(text_view(modality))));
        });
    cls.property("kref", [](const BatchRef& b) { return b.ptr->kref(); });
    cls.property("due_date", [](const BatchRef& b) { return to_date(b.ptr->due_date()); });
    cls.property("modality", [](const BatchRef& b) { return b.ptr->modality(); });
    cls.method("__iter__").call([](const BatchRef& b) {
        return new_instance(BatchCursor{b.ptr, 0});
    });
    cls.method("__len__").call([](const BatchRef& b) { return b.ptr->count(); });
    cls.method("__bool__").call([](const BatchRef&) { return true; });
    cls.method("__nonzero__").call([](const BatchRef&) { return true; });
    cls.method("add").param("transaction").call([](BatchRef& b, py::object transaction) {
        auto t = transaction_of(transaction);
        if (!t) throw py::type_error("transaction must be of type 'SEPATransaction'");
        b.ptr->add(t);
    });
    cls.method("count").call([](const BatchRef& b) { return b.ptr->count(); });
    cls.method("total").call([](const BatchRef& b) -> py::object {
        auto total = b.ptr->total(host_amount_settings());
        return total ? amount_object(*total) : py::int_(0);
    });
    // Not published: kept alive here, reached only through its documents.
    static auto* keep = new py::object(cls.type());
    (void)keep;
}

}  // namespace

py::object amount_object(const model::Amount& amount) {
    return new_instance<model::Amount>(amount);
}

const model::Amount* amount_of(py::handle obj) { return value_if<model::Amount>(obj); }

py::object transaction_object(const std::shared_ptr<model::Transaction>& transaction) {
    return shared_object(transaction);
}

std::shared_ptr<model::Transaction> transaction_of(py::handle obj) {
    auto* ref = value_if<TransactionRef>(obj);
    return ref ? ref->ptr : nullptr;
}

py::object batch_object(const std::shared_ptr<model::TransactionList>& batch) {
    return shared_object(batch);
}

void bind_transaction(py::module_& module) {
    account_class() = module.attr("Account");
    if (publish_if_bound<TransactionRef>()) return;
    bind_batch_records();
    bind_record(module);
    bind_batch(module);
}

}  // namespace zelvora::python::sepa
