// The built-in driver texts: four shared texts reached through include lines and sixteen model drivers,
// embedded in the program at build time from the .inf files of this folder.
#pragma once

#include "at/atdriver.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qp::drivers {

// One model driver of the catalogue.
struct BuiltinDriver {
    std::string_view name;        // text name, e.g. "qpgsm_Nokia6230i"
    std::u16string_view caption;  // display name, e.g. u"Nokia 6230i"
};

// The sixteen model drivers in catalogue order; the index is the DriverIndex that selects the driver
// once they have been added to a processor in this order.
std::span<const BuiltinDriver> Catalogue();

// Names of all embedded texts (the twenty: shared texts and model drivers), in capitals as stored.
std::span<const std::string_view> TextNames();

// The 8-bit text of an embedded driver text by name, compared without regard to case; nullopt when
// there is none.
std::optional<std::string_view> TextByName(std::string_view aName);
std::optional<std::string_view> TextByName(std::u16string_view aName);

// Index in Catalogue() of a model driver by name or caption (without regard to case), or -1.
int32_t CatalogueIndexOf(std::u16string_view aNameOrCaption);

// Resolver that finds the embedded texts; TqpCustomATDriver uses it for include lines once installed.
TqpIncludeResolver IncludeResolver();
// Makes IncludeResolver() the default of every TqpCustomATDriver. Linking this library installs it
// already at start-up; calling it again is harmless.
void InstallIncludeResolver();

// A driver parsed from catalogue entry aIndex (0..15), caption set, includes resolved among the
// embedded texts and the load-time reply order applied (ApplyLoadOrder). Throws std::out_of_range for an
// index outside the catalogue.
std::unique_ptr<TqpCustomATDriver> CreateBuiltinDriver(int32_t aIndex);
// The same by text name (any of the twenty texts, without regard to case); a catalogue entry gets its
// caption, a shared text its name as caption. Throws std::out_of_range for an unknown name.
std::unique_ptr<TqpCustomATDriver> CreateBuiltinDriver(std::u16string_view aName);

// The operation and setting names the driver texts use, with the numeric id the modem component gives each
// (its CommandIdOf), in the order of the operation-name table.
struct OperationName {
    std::u16string_view name;
    int32_t id;
};
std::span<const OperationName> OperationNames();
// Id of an operation or setting name (compared without regard to case); 0 for a name not in the table.
int32_t OperationIdOf(std::u16string_view aName);

}  // namespace qp::drivers
