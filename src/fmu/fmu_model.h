// fmu_model.h - an FMI 2.0 model exchange FMU as model-kit code: its variables as dictionary
// rows, its continuous states integrated by the executive, its event indicators the
// executive's state events and its time events in the executive's schedule, its directional
// derivatives (where it provides them) the linearisation's Jacobian.
#ifndef TORV_FMU_FMU_MODEL_H
#define TORV_FMU_FMU_MODEL_H

#include <torv/model_kit.h>

#include <memory>
#include <string>
#include <vector>

namespace torv::fmu {

// Unpacks and loads the FMU at `path`, instantiates it and lays out its dictionary. Null with
// `error` set (naming the FMU and what failed) when any of it fails.
std::unique_ptr<kit::ModelCode> openFmu(const std::string& path, std::string& error);

// The tables and declaration of code that openFmu gave; valid while the code lives.
const kit::TableView& fmuTables(const kit::ModelCode& code);
const kit::Declaration& fmuDeclaration(const kit::ModelCode& code);
// One line per variable whose TORV name is not its own name upper-cased: "der(x) -> DX".
const std::vector<std::string>& fmuNameMapping(const kit::ModelCode& code);

}  // namespace torv::fmu

#endif
