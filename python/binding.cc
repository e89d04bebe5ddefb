#include "python/binding.h"

#include <cstring>

namespace pyhtk {
namespace {

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The errno of a failure to open, read or write, or 0 for any other.
int os_errno(const std::string& message, int savedErrno) {
  if (savedErrno != 0 && ends_with(message, std::string(": ") + std::strerror(savedErrno))) {
    return savedErrno;
  }
  // The suite's readers open only regular files, and say so in words.
  if (ends_with(message, ": is a directory")) return EISDIR;
  for (const char* tail : {": is a FIFO, not a regular file", ": is a device, not a regular file",
                           ": is not a regular file"}) {
    if (ends_with(message, tail)) return EINVAL;
  }
  return 0;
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

void raise_failure(const std::string& message, int savedErrno) {
  const int error = os_errno(message, savedErrno);
  if (error == 0) raise_value_error(message);
  // OSError(errno, text) is made as the subclass of that errno.
  const py::tuple args = py::make_tuple(error, text(message));
  PyErr_SetObject(PyExc_OSError, args.ptr());
  throw py::error_already_set();
}

}  // namespace pyhtk
