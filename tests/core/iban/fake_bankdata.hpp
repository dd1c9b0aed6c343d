// A bank-data library with a small fixed table, recording what it is asked.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>
#include <zelvora/iban/bankdata.hpp>

namespace zelvora::iban::testing {

struct FakeBankData : BankData {
    bool table_valid = true;
    bool iban_verdict = true;
    std::map<std::string, std::string> bics;             // IBAN to BIC
    std::map<std::string, Routing> directory;            // BIC to entry
    std::map<std::string, std::string> directory_names;  // BIC to bank name
    std::map<std::string, std::string> bank_names;       // bank code to name
    std::vector<std::string> calls;                      // "operation argument"

    core::Text version() override {
        calls.push_back("get_version");
        return "5.2 (fake)";
    }
    void load_table(int set) override { calls.push_back("lut_load " + std::to_string(set)); }
    bool table_is_valid() override {
        calls.push_back("lut_is_valid");
        return table_valid;
    }
    bool check_iban(std::string_view iban) override {
        calls.push_back("check_iban " + std::string(iban));
        return iban_verdict;
    }
    core::Text get_bic(std::string_view iban) override {
        calls.push_back("get_bic " + std::string(iban));
        auto it = bics.find(std::string(iban));
        if (it == bics.end()) throw BankDataError("no BIC for this IBAN");
        return it->second;
    }
    CreatedIban create_iban(std::string_view bankcode, std::string_view account) override {
        calls.push_back("create_iban " + std::string(bankcode) + " " + std::string(account));
        if (bankcode == "00000000") throw BankDataError("unknown bank code");
        return {"DE89" + std::string(bankcode) + std::string(account), "COBADEFFXXX"};
    }
    std::optional<Routing> scl_get_routing(std::string_view bic) override {
        calls.push_back("scl_get_routing " + std::string(bic));
        auto it = directory.find(std::string(bic));
        if (it == directory.end()) return std::nullopt;
        return it->second;
    }
    core::Text scl_get_bankname(std::string_view bic) override {
        calls.push_back("scl_get_bankname " + std::string(bic));
        return directory_names.at(std::string(bic));
    }
    core::Text get_name(std::string_view bankcode) override {
        calls.push_back("get_name " + std::string(bankcode));
        return bank_names.at(std::string(bankcode));
    }
};

// Installs a fake library for the life of a test and removes it afterwards.
struct WithBankData {
    std::shared_ptr<FakeBankData> library = std::make_shared<FakeBankData>();

    WithBankData() { load_bank_data(library); }
    ~WithBankData() { load_bank_data(nullptr); }
    WithBankData(const WithBankData&) = delete;
    WithBankData& operator=(const WithBankData&) = delete;
};

}  // namespace zelvora::iban::testing
