// How many CPUs this process may run on, for the programs' default number
// of threads.
#pragma once

namespace htk {

// The CPUs of the process's affinity mask (what taskset or a container's
// cpuset leaves it), or every online CPU where the mask cannot be read;
// at least 1. The C++ library's hardware_concurrency counts every online
// CPU whatever the mask, which would start threads that only wait.
unsigned usable_cpus();

}  // namespace htk
