#include "python/binding.h"

#include "models/features.h"

namespace pyhtk {
namespace {

// The lines of err, one a line.
std::string failure_text(const htk::Error& err) {
  std::string text;
  for (const std::string& line : err.lines()) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

py::str text(const std::string& bytes) {
  PyObject* s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()),
                                     "surrogateescape");
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

py::object record_type(const char* name) { return py::module_::import(kModuleName).attr(name); }

void raise_value_error(const std::string& message) {
  PyErr_SetObject(PyExc_ValueError, text(message).ptr());
  throw py::error_already_set();
}

void raise_failure(const htk::Error& err) {
  const py::str message = text(failure_text(err));
  switch (err.code) {
    case htk::ErrorCode::kSystem:
    case htk::ErrorCode::kNotRegular:
      if (err.errnum != 0) {
        // OSError(errno, text) is made as the subclass of that errno.
        const py::tuple args = py::make_tuple(err.errnum, message);
        PyErr_SetObject(PyExc_OSError, args.ptr());
      } else {
        PyErr_SetObject(PyExc_OSError, message.ptr());
      }
      break;
    case htk::ErrorCode::kOutOfMemory:
      PyErr_SetObject(PyExc_MemoryError, message.ptr());
      break;
    default:
      PyErr_SetObject(PyExc_ValueError, message.ptr());
      break;
  }
  throw py::error_already_set();
}

uint16_t parameter_kind(const py::object& kind) {
  if (py::isinstance<py::int_>(kind)) {
    const long long k = kind.cast<long long>();
    if (k < 0 || k > 0xFFFF) {
      raise_value_error("parmKind " + std::to_string(k) + " does not fit 16 bits");
    }
    return static_cast<uint16_t>(k);
  }
  if (!py::isinstance<py::str>(kind)) {
    PyErr_SetString(PyExc_TypeError, "a parameter kind is a parmKind number or a name");
    throw py::error_already_set();
  }
  uint16_t code;
  htk::Error err;
  if (!models::parse_kind_name(kind.cast<std::string>(), &code, &err)) raise_failure(err);
  return code;
}

}  // namespace pyhtk
