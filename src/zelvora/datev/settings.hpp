// The identification of the accountant and the client that every file of a
// KNE delivery carries.
#pragma once

#include <string>
#include <string_view>

#include <zelvora/core/types.hpp>
#include <zelvora/core/version.hpp>

namespace zelvora::datev {

struct Settings {
    core::Text adviserid;    // Beraternummer, decimal text
    core::Text advisername;  // Beratername
    core::Text clientid;     // Mandantennummer, decimal text
    core::Text dfv;          // DFV-Kennzeichen
    int kne = 4;             // length of the general-ledger account numbers
    core::Text mediumid = "1";
    core::Text password;
};

// The producer named in the header of every data file.
inline std::string product_name() { return "PyZelVora " + std::string(core::version); }

}  // namespace zelvora::datev
