// CAMTDocument: the reader of camt.052, camt.053 and camt.054 documents.
#include <binding/classes.hpp>
#include <binding/convert.hpp>
#include <binding/publication.hpp>
#include <zelvora/core/error.hpp>
#include <zelvora/sepa/camt.hpp>

#include "documents.hpp"
#include "sepa.hpp"

namespace zelvora::python::sepa {

namespace model = zelvora::sepa;

namespace {

struct CamtRef {
    std::shared_ptr<const model::CamtDocument> doc;
};

// One iteration over a document's entries.
struct CamtCursor {
    model::CamtDocument::Entries entries;
};

model::CamtInput input(py::handle value) {
    if (PyBytes_Check(value.ptr()))
        return {std::string_view(PyBytes_AS_STRING(value.ptr()),
                                 static_cast<std::size_t>(PyBytes_GET_SIZE(value.ptr()))),
                true};
    return {text_view(value), false};
}

std::optional<core::Text> text_or_none(py::handle value, const std::string& field) {
    if (value.is_none()) return std::nullopt;
    if (!PyUnicode_Check(value.ptr())) throw py::type_error("field '" + field + "' must be text");
    return text(value);
}

std::optional<std::pair<std::optional<core::Text>, std::optional<core::Text>>> pair_or_none(
    py::handle value, const std::string& field) {
    if (value.is_none()) return std::nullopt;
    py::tuple items = py::tuple(py::reinterpret_borrow<py::object>(value));
    if (items.size() != 2) throw py::type_error("field '" + field + "' must be a pair");
    return std::make_pair(text_or_none(items[0], field), text_or_none(items[1], field));
}

// The caller's fields of an iteration, named like the fields of SEPATransaction.
model::CamtTransaction caller_fields(const py::dict& fields) {
    model::CamtTransaction t;
    for (auto [key, value] : fields) {
        std::string name = py::str(key).cast<std::string>();
        // Both kinds of transaction pass the batch flag themselves.
        if (name == "batch")
            throw py::type_error("SEPATransaction() got multiple values for keyword argument 'batch'");
        model::transaction_attribute(name);
        using Text = std::optional<core::Text> model::CamtTransaction::*;
        static const std::pair<const char*, Text> texts[] = {
            {"bank_reference", &model::CamtTransaction::bank_reference},
            {"iban", &model::CamtTransaction::iban},
            {"bic", &model::CamtTransaction::bic},
            {"name", &model::CamtTransaction::name},
            {"country", &model::CamtTransaction::country},
            {"ultimate_name", &model::CamtTransaction::ultimate_name},
            {"originator_id", &model::CamtTransaction::originator_id},
            {"msgid", &model::CamtTransaction::msgid},
            {"kref", &model::CamtTransaction::kref},
            {"eref", &model::CamtTransaction::eref},
            {"mref", &model::CamtTransaction::mref},
            {"purpose_code", &model::CamtTransaction::purpose_code},
            {"cheque", &model::CamtTransaction::cheque},
            {"status", &model::CamtTransaction::status},
            {"info", &model::CamtTransaction::info},
            {"id", &model::CamtTransaction::id},
            {"local_ultimate_name", &model::CamtTransaction::local_ultimate_name},
        };
        bool done = false;
        for (const auto& [field, member] : texts) {
            if (name == field) {
                t.*member = text_or_none(value, name);
                done = true;
            }
        }
        if (done) continue;
        if (name == "date" || name == "valuta") {
            auto& member = name == "date" ? t.date : t.valuta;
            member = value.is_none() ? std::nullopt : std::optional<core::Date>(date(value));
        } else if (name == "reversal") {
            t.reversal = value.is_none() ? std::nullopt : std::optional<bool>(truth(value));
        } else if (name == "amount") {
            const auto* amount = amount_of(value);
            if (!value.is_none() && !amount) throw py::type_error("field 'amount' must be an Amount");
            if (amount) t.amount = *amount;
        } else if (name == "purpose" || name == "address") {
            for (auto line : value) {
                if (name == "purpose")
                    t.purpose.push_back(*text_or_none(line, name));
                else
                    t.address.push_back(text_or_none(line, name));
            }
        } else if (name == "classification") {
            if (PyUnicode_Check(value.ptr())) t.classification = text(value);
            else if (!value.is_none()) {
                std::array<std::optional<core::Text>, 4> parts;
                py::tuple items = py::tuple(py::reinterpret_borrow<py::object>(value));
                if (items.size() != 4) throw py::type_error("field 'classification' must have four parts");
                for (std::size_t i = 0; i < 4; ++i) parts[i] = text_or_none(items[i], name);
                t.classification = parts;
            }
        } else if (name == "return_info") {
            t.return_info = pair_or_none(value, name);
        } else if (name == "camt_reference") {
            t.camt_reference = pair_or_none(value, name);
        } else {
            throw py::type_error("field '" + name + "' cannot start a camt transaction");
        }
    }
    return t;
}

py::object transaction(model::CamtTransaction t) {
    return transaction_object(model::to_transaction(std::move(t)));
}

py::object optional_amount(const std::optional<model::Amount>& amount) {
    return amount ? amount_object(*amount) : py::none();
}

py::object date_value(const std::optional<core::Date>& d) { return d ? to_date(*d) : py::none(); }

void bind_cursor() {
    Class<CamtCursor> cls(module_name, "CAMTDocumentIterator");
    cls.method("__iter__").call([](Self<CamtCursor> self) {
        return py::reinterpret_borrow<py::object>(self.object());
    });
    cls.method("__next__").call([](CamtCursor& c) {
        auto t = c.entries.next();
        if (!t) throw py::stop_iteration();
        return transaction(std::move(*t));
    });
    static auto* keep = new py::object(cls.type());
    (void)keep;
}

}  // namespace

void bind_camt(py::module_&) {
    if (publish_if_bound<CamtRef>()) return;
    bind_cursor();
    using namespace types;
    Class<CamtRef> cls(module_name, "CAMTDocument",
                       "The CAMTDocument class is used to parse CAMT52, CAMT53 or CAMT54\n"
                       "documents. An instance can be treated as an iterable over its\n"
                       "transactions, each represented as an instance of type\n"
                       ":class:`SEPATransaction`.\n\n"
                       "Note: If orders were submitted in batch mode, there are three\n"
                       "methods to resolve the underlying transactions. Either (A) directly\n"
                       "within the CAMT52/CAMT53 document, (B) within a separate CAMT54\n"
                       "document or (C) by a reference to the originally transfered PAIN\n"
                       "message. The applied method depends on the bank (method B is most\n"
                       "commonly used).");
    cls.init("Initializes the CAMTDocument instance.\n\n"
             ":param xml: The XML string of a CAMT document to be parsed\n"
             "(either CAMT52, CAMT53 or CAMT54).\n"
             ":param camt54: In case of a CAMT52 or CAMT53 document, an\n"
             "additional CAMT54 document or a sequence of such documents\n"
             "can be passed which are automatically merged with the\n"
             "corresponding batch transactions.")
        .param("xml", Spec{str(), bytes()})
        .param("camt54", py::none(),
               Spec{str(), bytes()}.containers({list(), tuple(), dict()}, Spec{str(), bytes()}))
        .call([](Self<CamtRef> self, py::object xml, py::object camt54) {
            std::vector<py::object> documents;
            if (truth(camt54)) {
                if (PyUnicode_Check(camt54.ptr()) || PyBytes_Check(camt54.ptr()))
                    documents.push_back(camt54);
                else if (PyDict_Check(camt54.ptr()))
                    for (auto item : py::reinterpret_borrow<py::dict>(camt54))
                        documents.push_back(py::reinterpret_borrow<py::object>(item.second));
                else
                    for (auto item : camt54) documents.push_back(py::reinterpret_borrow<py::object>(item));
            }
            std::vector<model::CamtInput> inputs;
            for (const auto& d : documents) inputs.push_back(input(d));
            auto doc = std::make_shared<const model::CamtDocument>(input(xml), inputs);
            // A camt.054 document takes no others, also when they are empty.
            self.emplace(CamtRef{std::move(doc)});
        });

    auto text_property = [&](const char* name, const std::optional<core::Text>& (model::CamtDocument::*get)() const,
                             const char* doc) {
        cls.property(name, [get](const CamtRef& c) { return to_str_or_none((*c.doc.*get)()); }, doc);
    };
    cls.property("type", [](const CamtRef& c) { return to_str(c.doc->type()); },
                 "The CAMT type, eg. *camt.053.001.02* (read-only).");
    text_property("message_id", &model::CamtDocument::message_id, "The message id (read-only).");
    cls.property("created", [](const CamtRef& c) { return to_date_value(c.doc->created()); },
                 "The date of creation (read-only).");
    text_property("reference_id", &model::CamtDocument::reference_id,
                  "A unique reference number (read-only).");
    text_property("sequence_id", &model::CamtDocument::sequence_id,
                  "The statement sequence number (read-only).");
    text_property("info", &model::CamtDocument::info,
                  "Some info text about the document (read-only).");
    text_property("iban", &model::CamtDocument::iban, "The local IBAN (read-only).");
    text_property("bic", &model::CamtDocument::bic, "The local BIC (read-only).");
    text_property("name", &model::CamtDocument::name, "The name of the account holder (read-only).");
    text_property("currency", &model::CamtDocument::currency,
                  "The currency of the account (read-only).");
    cls.property("date_from", [](const CamtRef& c) { return date_value(c.doc->date_from()); },
                 "The start date (read-only).");
    cls.property("date_to", [](const CamtRef& c) { return date_value(c.doc->date_to()); },
                 "The end date (read-only).");
    cls.property("balance_open", [](const CamtRef& c) { return optional_amount(c.doc->balance_open()); },
                 "The opening balance of type :class:`Amount` (read-only).");
    cls.property("balance_close", [](const CamtRef& c) { return optional_amount(c.doc->balance_close()); },
                 "The closing balance of type :class:`Amount` (read-only).");
    cls.method("__len__").call([](const CamtRef& c) { return c.doc->size(); });
    for (const char* name : {"__bool__", "__nonzero__"})
        cls.method(name).call([](const CamtRef&) { return true; });
    cls.method("__iter__")
        .var_keyword("_txbase")
        .call([](const CamtRef& c, py::dict fields) {
            return new_instance(CamtCursor{model::CamtDocument::entries(c.doc, caller_fields(fields))});
        });
    publish(cls.type());
}

}  // namespace zelvora::python::sepa
