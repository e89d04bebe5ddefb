// What every function of the gesture_htk module shares: paths and texts
// between Python and the suite's code, the suite's failures raised as Python
// exceptions, and the suite's code run with the interpreter's lock released.
//
// The suite's code below reports failures as bool and an htk::Error (a code
// beside the message) and throws nothing; only this room throws, as
// pybind11 turns a C++ exception into the Python exception the caller sees,
// and only after the suite's call returned.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "htk/error.h"

namespace pyhtk {

namespace py = pybind11;

// The module's name, where its functions find the record types it defines.
constexpr const char kModuleName[] = "gesture_htk";

// The bytes of a path as the system takes them (a str is encoded as
// os.fsencode does, so any name Python can hold reaches the file).
inline std::string native(const std::filesystem::path& path) { return path.native(); }

// A str of bytes read from a file or made by the suite (a name, a message):
// UTF-8, each byte that is not a part of UTF-8 kept as a lone surrogate, as
// os.fsdecode does, so no name makes a call fail and every name can be given
// back to the module as a path.
py::str text(const std::string& bytes);

// One of the record types the module defines (ParamHeader, Label, Example).
py::object record_type(const char* name);

// Raises, as the exception the caller's caller sees, a failure of the
// suite's code, chosen by its code alone: OSError with its errno (so
// FileNotFoundError, PermissionError, IsADirectoryError, ...) for a system
// call that failed (kSystem) and for a folder, FIFO, device or socket
// refused (kNotRegular: EISDIR, EINVAL); MemoryError for kOutOfMemory;
// ValueError, a malformed file or a value the suite refuses, for every
// other code. The exception's text is the suite's message ("PATH:
// REASON"), a line each when the failure lists several.
[[noreturn]] void raise_failure(const htk::Error& err);

// Raises ValueError with message.
[[noreturn]] void raise_value_error(const std::string& message);

// A parameter kind given as a parmKind number or a name ("USER_D_A_Z"):
// ValueError for a number that does not fit 16 bits or a name HTK does not
// know, TypeError for anything else.
uint16_t parameter_kind(const py::object& kind);

// Runs work, a call of the suite's code that returns whether it succeeded,
// with the interpreter's lock released, so other Python threads run while
// it reads, writes or scores. work touches no Python object.
template <class Work>
bool without_gil(Work&& work) {
  py::gil_scoped_release release;
  return work();
}

// The functions of each part of the module, added to m.
void add_param_functions(py::module_& m);
void add_label_functions(py::module_& m);
void add_set_functions(py::module_& m);
void add_model_functions(py::module_& m);
void add_set_model_functions(py::module_& m);

}  // namespace pyhtk
