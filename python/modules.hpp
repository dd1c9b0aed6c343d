// The package's modules, each bound in its own file.
#pragma once

#include <binding/package.hpp>

void init_iban(zelvora::python::ModuleTable& modules);
void init_sepa(zelvora::python::ModuleTable& modules);
void init_swift(zelvora::python::ModuleTable& modules);
void init_datev(zelvora::python::ModuleTable& modules);
void init_ebics(zelvora::python::ModuleTable& modules);
